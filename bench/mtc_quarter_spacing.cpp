// MTC quarter-frame spacing on a JACK server against the floor of the port, on a quiet machine and
// with a busy loop on every processor (target for both: p99 within 0.5 ms of the floor; no quarter
// frame early, late by two cycles, mislabelled or replaced by a catch-up full frame). The rig is
// described in mtc_spacing_rig.hpp. Runs LUMETRA_MTC_BENCH_SECONDS (default 300) for each.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "cpu_load.hpp"
#include "jack_rig.hpp"
#include "mtc_spacing_rig.hpp"

namespace {

using namespace lumetra;

double run_seconds() {
  const char* text = std::getenv("LUMETRA_MTC_BENCH_SECONDS");
  return text != nullptr && std::atof(text) > 0 ? std::atof(text) : 300.0;
}

bool run(const char* title, double seconds, bool loaded) {
  std::optional<test::CpuLoad> load;
  if (loaded) load.emplace();
  const std::optional<test::MtcSpacingRun> result = test::run_mtc_spacing(seconds);
  load.reset();
  if (!result) {
    std::printf("mtc_quarter_spacing: a JACK client could not be opened (%s)\n", title);
    return false;
  }
  test::print_mtc_spacing(title, *result);
  return true;
}

}  // namespace

int main() {
  // A server of its own with real-time scheduling, as a user's JACK runs: the floor is then the
  // port's own, and a busy machine holds off only what runs at ordinary priority.
  test::JackServer server(2, 2, 256, true);
  if (!server.running()) {
    std::puts("mtc_quarter_spacing: the JACK server did not start");
    return 1;
  }
  server.use();
  const double seconds = run_seconds();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const bool quiet = run("quiet machine", seconds, false);
  const std::string loadedTitle = "a busy loop on each of " + std::to_string(cores) + " processors";
  const bool loaded = run(loadedTitle.c_str(), seconds, true);
  return quiet && loaded ? 0 : 1;
}
