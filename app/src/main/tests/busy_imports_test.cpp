// Saves, output opens and status polls while a large import keeps every decoding thread busy. Its own
// program: it installs a slow stand-in for the compatibility decoder for the whole process.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>

#include "borrowed_host.hpp"
#include "command_rig.hpp"
#include "compat/compat_decoder_path.hpp"
#include "offline_host/offline_audio_host.hpp"

namespace lumetra {
namespace {

using test::call;
using test::quoted;

constexpr int kImports = 80;

using test::stereo_device;

TEST(BusyImports, ASaveAnOutputOpenAndTheStatusAnswerWhileEightyImportsStillDecode) {
  test::TempFolder folder;
  // A decoder that takes its time over every file, as one would over a folder of long recordings.
  const auto decoder = folder.path / "slow-decoder";
  std::ofstream(decoder) << "#!/bin/sh\nsleep 4\nexit 1\n";
  ASSERT_EQ(::chmod(decoder.c_str(), 0755), 0);
  ASSERT_TRUE(compat_decoder_path().store(decoder));
  const auto source = folder.path / "long.m4a";
  std::ofstream(source) << "not decoded before the decoder ends";

  OfflineAudioHost host({stereo_device()});
  auto state = test::make_state(folder.path);
  state->backend->audioHost = test::borrow(host);

  std::atomic<int> imports_answered{0};
  std::promise<void> all_answered;
  for (int i = 0; i < kImports; ++i) {
    CommandCall import{"import_audio", R"({"path":)" + quoted(source.string()) + "}", [&](CommandReply) {
                         if (++imports_answered == kImports) all_answered.set_value();
                       }};
    ASSERT_TRUE(dispatch_command(*state, import));
  }

  const std::string show = R"({"version":1,"groups":[],"cues":[]})";
  const auto saved = call(*state, "write_show",
                          R"({"path":)" + quoted((folder.path / "show.lumetra").string()) + R"(,"data":)" + quoted(show) + "}");
  EXPECT_TRUE(saved) << saved.error();
  EXPECT_EQ(imports_answered.load(), 0) << "the save waited for imports";
  const auto opened = call(*state, "open_output");
  EXPECT_TRUE(opened) << opened.error();
  EXPECT_EQ(imports_answered.load(), 0) << "the output open waited for imports";
  const auto status = call(*state, "workspace_status");
  EXPECT_TRUE(status) << status.error();
  EXPECT_EQ(imports_answered.load(), 0) << "the status waited for imports";

  EXPECT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto engine = state->backend->engine.lock();
  stop_output_engine(**engine);
}

}  // namespace
}  // namespace lumetra
