// The MTC sender on a JACK server while a busy loop runs on every processor: quarter frames keep to
// the port's floor and none falls so far behind that a full frame stands in for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "cpu_load.hpp"
#include "jack_rig.hpp"
#include "mtc_spacing_rig.hpp"
#include "process/realtime_priority.hpp"

namespace lumetra::test {
namespace {

// Whether this system lets a thread of this process run under real-time scheduling, tried on a thread
// of its own.
bool system_allows_realtime() {
  bool allowed = false;
  std::thread probe([&] { allowed = try_realtime_priority(); });
  probe.join();
  return allowed;
}

TEST(MtcSpacingUnderLoad, quarter_frames_keep_to_the_ports_floor_with_every_processor_busy) {
  if (!system_allows_realtime()) GTEST_SKIP() << "this system gives no thread real-time scheduling";
  // A server of its own at real-time scheduling, as a user's JACK runs.
  JackServer server(2, 2, 256, true);
  REQUIRE_RUNNING(server);
  server.use();
  // A run in which the server dropped quarter frames on the way, the reference's or the sender's,
  // measured a server that fell behind (a virtual machine's processors are sometimes taken away for a
  // while): it is made again, up to three times. The sender's own rules hold in every run.
  const auto server_fell_behind = [](const MtcSpacingRun& r) { return r.referenceLost || r.lost > 0; };
  std::optional<MtcSpacingRun> run;
  for (int attempt = 0; attempt < 3 && (!run || server_fell_behind(*run)); ++attempt) {
    {
      CpuLoad load;
      run = run_mtc_spacing(15.0);
    }
    ASSERT_TRUE(run) << "a JACK client could not be opened";
    print_mtc_spacing("every processor busy", *run);
    if (server_fell_behind(*run)) std::printf("  the server dropped quarter frames on the way: it fell behind\n");
  }
  EXPECT_TRUE(run->senderRealtime);
  EXPECT_GT(run->sent, 1000u);
  EXPECT_EQ(run->catchUpFullFrames, 0u);
  EXPECT_EQ(run->early, 0u);
  EXPECT_EQ(run->mislabelled, 0u);
  // The spacing against the floor tells of the sender only where the floor itself held.
  if (run->referenceLost) {
    std::printf("  the server fell behind in every run: the spacing against the floor is not judged\n");
    return;
  }
  EXPECT_LE(run->p99_above_floor_ms(), 0.5);
}

}  // namespace
}  // namespace lumetra::test
