// save_view, apply_settings and open_output through the dispatcher, on engines of the offline host.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "borrowed_host.hpp"
#include "command_rig.hpp"
#include "offline_host/offline_audio_host.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"

namespace lumetra {
namespace {

using test::call;
using test::text_of;

// Input and output get the same stereo 48 kHz float format, so a device made here can serve as the
// LTC input as well as the output.
OfflineDevice device_named(std::string name) {
  OfflineDevice device;
  device.name = std::move(name);
  device.output = DeviceConfig{2, 48000, SampleFormat::F32};
  device.input = DeviceConfig{2, 48000, SampleFormat::F32};
  return device;
}

// A device whose stream takes longer to build than a start waits for it.
OfflineDevice hung_device() {
  OfflineDevice device = device_named("hung");
  // One second past the timeout makes the start give up before the stream is built, whatever value
  // the timeout has.
  device.buildDelay = kOutputOpenTimeout + std::chrono::seconds(1);
  return device;
}

// Binary mode keeps the bytes as stored. A missing file gives an empty string, because the
// unopened stream copies nothing.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The document goes through settings_to_json, which also builds the expected replies, so a test
// can compare the whole reply as text.
std::string apply_args(const Settings& settings) { return R"({"settings":)" + settings_to_json(settings) + "}"; }

// Each test works on an app state over its own temporary folder, with a host that knows two
// devices, "main" and "spare". The default settings start "main", so finding "spare" open proves
// that an apply took effect.
class SettingsCommands : public ::testing::Test {
 protected:
  SettingsCommands() : host_({device_named("main"), device_named("spare")}) {
    state_ = test::make_state(folder_.path);
    // The factory has to be swapped before the first command that opens an output, since that
    // command gets its host from it.
    state_->backend->audioHost = test::borrow(host_);
  }
  // The engine is stopped while host_ still exists. This also runs for tests that opened no
  // output, so the slot may be empty here. The guard is released at the end of the body, before
  // state_ is destroyed.
  ~SettingsCommands() override {
    auto engine = state_->backend->engine.lock();
    stop_output_engine(**engine);
  }
  Backend& backend() { return *state_->backend; }
  // The name is copied out under the lock; an empty slot gives nullopt, which equals no device
  // name.
  std::optional<std::string> device() {
    auto engine = backend().engine.lock();
    if (!**engine) return std::nullopt;
    return (**engine)->deviceName;
  }
  // Returns a copy made under the lock, so a later command cannot change a value that a test
  // already holds.
  Settings current() { return **backend().settings.lock(); }
  // The slot is tested first because an empty one must not be dereferenced; it counts as not
  // playing.
  bool status_playing() {
    auto engine = backend().engine.lock();
    return **engine && read_output_status(***engine).playing;
  }
  // Puts a looping cue on the open output. 96000 interleaved stereo samples are 48000 frames, the
  // exact end of the region, and the loop keeps the cue from running out. An ASSERT that fails in
  // here leaves only this helper, not the calling test.
  void play_a_clip() {
    std::vector<float> samples(96000, 0.5f);
    auto record = register_source(backend().sources, DecodedSource{SampleStore(std::move(samples)), 48000, 2}, "t",
                                  std::nullopt);
    ASSERT_TRUE(record);
    ASSERT_EQ(text_of(call(*state_, "launch_cue",
                           R"({"id":)" + std::to_string(record->id) +
                               R"(,"cue":1,"region":[0,48000,0,0],"looped":true,"play":true})")),
              "ok: null");
    // The command reply alone does not show that audio ran, so one block is rendered before a test
    // looks at the playing state.
    ASSERT_TRUE(host_.render(256));
  }

  test::TempFolder folder_;
  // Declared before state_, so it is destroyed after it: the state only borrows this host.
  OfflineAudioHost host_;
  std::unique_ptr<AppState> state_;
};

TEST_F(SettingsCommands, SaveViewKeepsAValidCardSizeAndRefusesOthersLeavingEverythingAsItWas) {
  Settings listed = default_settings();
  listed.ui.cardSize = "list";
  EXPECT_EQ(text_of(call(*state_, "save_view", R"({"size":"list"})")), "ok: " + settings_to_json(listed));
  EXPECT_EQ(file_text(backend().settingsPath), settings_file_text(listed));
  EXPECT_EQ(current(), listed);

  // "huge" is a string and passes argument decoding, then fails the rule on sizes. The number
  // below already fails decoding, hence the different text.
  EXPECT_EQ(text_of(call(*state_, "save_view", R"({"size":"huge"})")), "error: 界面设置超出有效范围");
  EXPECT_EQ(file_text(backend().settingsPath), settings_file_text(listed));
  EXPECT_EQ(current(), listed);
  EXPECT_EQ(text_of(call(*state_, "save_view", R"({"size":3})")),
            "error: invalid args `size` for command `save_view`: invalid type: integer `3`, expected a string");
}

TEST_F(SettingsCommands, OpenOutputStartsOnceAndRepliesTheRunningEnginesStatus) {
  // No block is rendered in this test, so callbacks and peak stay at zero and the whole status can
  // be compared as one fixed text.
  const std::string status =
      R"({"cueId":0,"frame":0,"playing":false,"callbacks":0,"peak":0.0,"fault":false,"device":"main",)"
      R"("outputRate":48000,"outputChannels":2,"bufferFrames":null})";
  EXPECT_EQ(text_of(call(*state_, "open_output")), "ok: " + status);
  EXPECT_EQ(host_.live_streams(), 1u);
  EXPECT_EQ(text_of(call(*state_, "open_output")), "ok: " + status);
  EXPECT_EQ(host_.live_streams(), 1u);
  // Opening an output leaves the disk alone; the settings file appears only through a command that
  // saves.
  EXPECT_FALSE(std::filesystem::exists(backend().settingsPath));
}

TEST_F(SettingsCommands, OpenOutputNamingAMissingDeviceLeavesTheSlotEmpty) {
  Settings settings = default_settings();
  settings.audio.outputDevice = "gone";
  // Needs a state of its own because the settings must name the absent device from the start.
  auto state = test::make_state(folder_.path, settings);
  state->backend->audioHost = test::borrow(host_);
  EXPECT_EQ(text_of(call(*state, "open_output")), "error: 输出设备不存在或名称不唯一：gone");
  EXPECT_EQ(text_of(call(*state, "workspace_status")), R"(ok: {"audio":null,"timecode":null,"startupWarning":""})");
}

TEST_F(SettingsCommands, ApplyRestartsOnTheNewDeviceSavesAndKeepsTheDocument) {
  ASSERT_TRUE(call(*state_, "open_output"));
  Settings spare = default_settings();
  spare.audio.outputDevice = "spare";
  EXPECT_EQ(text_of(call(*state_, "apply_settings", apply_args(spare))), "ok: " + settings_to_json(spare));
  EXPECT_EQ(device(), "spare");
  EXPECT_EQ(current(), spare);
  EXPECT_EQ(file_text(backend().settingsPath), settings_file_text(spare));
  // One live stream means the old output was closed and not left running beside the new one.
  EXPECT_EQ(host_.live_streams(), 1u);

  // The same document again still restarts and writes.
  std::filesystem::remove(backend().settingsPath);
  EXPECT_EQ(text_of(call(*state_, "apply_settings", apply_args(spare))), "ok: " + settings_to_json(spare));
  // The file was removed first, so its presence proves a second write, which equal content could
  // not show.
  EXPECT_TRUE(std::filesystem::exists(backend().settingsPath));
}

// Applying stops the old output before it tries the new one. When the new one fails, the old
// settings start an output again, and the reply puts the cause behind a fixed prefix.
TEST_F(SettingsCommands, ANewOutputThatCannotStartRestoresTheOldOneAndKeepsTheOldDocument) {
  ASSERT_TRUE(call(*state_, "open_output"));
  Settings missing = default_settings();
  missing.audio.outputDevice = "gone";
  EXPECT_EQ(text_of(call(*state_, "apply_settings", apply_args(missing))),
            "error: 设置未应用，已尝试恢复旧输出：输出设备不存在或名称不唯一：gone");
  EXPECT_EQ(device(), "main");
  EXPECT_EQ(current(), default_settings());
  EXPECT_FALSE(std::filesystem::exists(backend().settingsPath));
  // The device name alone does not prove that the restored output works, so a clip is played
  // through it.
  play_a_clip();
  EXPECT_TRUE(status_playing());
}

// There is no running output to go back to here. The fallback works from the old settings, so
// "main" ends up open although open_output was not called.
TEST_F(SettingsCommands, BeforeAnyOutputAFailedApplyStartsTheOldSettingsOutput) {
  Settings missing = default_settings();
  missing.audio.outputDevice = "gone";
  EXPECT_EQ(text_of(call(*state_, "apply_settings", apply_args(missing))),
            "error: 设置未应用，已尝试恢复旧输出：输出设备不存在或名称不唯一：gone");
  EXPECT_EQ(device(), "main");
}

TEST_F(SettingsCommands, ASettingsFileThatCannotBeWrittenRestoresTheOldOutput) {
  ASSERT_TRUE(call(*state_, "open_output"));
  // The settings file's folder is a plain file: the save fails after the new output started.
  auto blocked = test::make_state(folder_.path / "not-a-folder");
  std::ofstream(folder_.path / "not-a-folder") << "x";
  // Both states borrow the same host, but each has its own engine slot.
  blocked->backend->audioHost = test::borrow(host_);
  ASSERT_TRUE(call(*blocked, "open_output"));
  Settings spare = default_settings();
  spare.audio.outputDevice = "spare";
  auto reply = call(*blocked, "apply_settings", apply_args(spare));
  ASSERT_FALSE(reply);
  // Only the prefix is compared; what follows it is the cause of the failed save.
  EXPECT_EQ(reply.error().rfind("设置未应用，已尝试恢复旧输出：", 0), 0u) << reply.error();
  {
    auto engine = blocked->backend->engine.lock();
    ASSERT_TRUE(**engine);
    EXPECT_EQ((**engine)->deviceName, "main");
    // The fixture's destructor stops only the engine of state_, so this one has to be stopped by
    // hand.
    stop_output_engine(**engine);
  }
  EXPECT_EQ(**blocked->backend->settings.lock(), default_settings());
}

TEST_F(SettingsCommands, ApplyIsRefusedWhilePlayingButGoesAheadAfterADeviceFault) {
  ASSERT_TRUE(call(*state_, "open_output"));
  play_a_clip();
  Settings spare = default_settings();
  spare.audio.outputDevice = "spare";
  EXPECT_EQ(text_of(call(*state_, "apply_settings", apply_args(spare))),
            "error: 请先停止播放，再应用设备和时间码设置");
  EXPECT_EQ(device(), "main");
  // The clip was not stopped by any command. The fault alone ends the refusal, so an operator can
  // move to another device after one is lost.
  host_.fail_outputs("unplugged");
  EXPECT_EQ(text_of(call(*state_, "apply_settings", apply_args(spare))), "ok: " + settings_to_json(spare));
  EXPECT_EQ(device(), "spare");
}

// The first document is well formed but breaks a rule, the second fails while its arguments are
// decoded. Both have to be refused before the running output is touched.
TEST_F(SettingsCommands, ABrokenRuleOrAMalformedDocumentLeavesTheEngineAlone) {
  ASSERT_TRUE(call(*state_, "open_output"));
  Settings bad = default_settings();
  bad.ui.cardSize = "huge";
  EXPECT_EQ(text_of(call(*state_, "apply_settings", apply_args(bad))), "error: 界面设置超出有效范围");
  auto malformed = call(*state_, "apply_settings", R"({"settings":{"ui":{}}})");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().rfind("invalid args `settings` for command `apply_settings`: ", 0), 0u)
      << malformed.error();
  EXPECT_EQ(device(), "main");
  EXPECT_EQ(host_.live_streams(), 1u);
}

TEST_F(SettingsCommands, DuringTheHandoffOutputChangesAreRefusedButViewAndLoadStillWork) {
  backend().updateHandoff = true;
  EXPECT_EQ(text_of(call(*state_, "open_output")), "error: 正在准备升级");
  // The default document is valid, so this refusal comes from the handoff flag and not from a
  // settings rule.
  EXPECT_EQ(text_of(call(*state_, "apply_settings", apply_args(default_settings()))), "error: 正在准备升级");
  EXPECT_TRUE(call(*state_, "save_view", R"({"size":"small"})"));
  EXPECT_TRUE(call(*state_, "load_settings"));
}

// A start that connects no timecode still puts out the LTC the operator switched on.
TEST_F(SettingsCommands, AnEngineOpenedWithoutTimecodeChasesNothingUntilSettingsAreAppliedButPutsOutLtc) {
  Settings chasing = default_settings();
  chasing.timecode.chase = "ltc";
  chasing.timecode.ltcInput = "main";
  // The right music side goes to channel 0, which frees channel 1 of the stereo output for the
  // LTC.
  chasing.audio.musicRight = 0;
  chasing.timecode.ltcOutput = true;
  chasing.timecode.ltcOutputChannel = 1;
  auto state = test::make_state(folder_.path, chasing);
  state->backend->audioHost = test::borrow(host_);
  ASSERT_TRUE(call(*state, "open_output"));
  auto status = call(*state, "workspace_status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find(R"("ltcInputConnected":false,"ltcOutputEnabled":true,"chase":"off")"), std::string::npos)
      << *status;
  // The same document is applied again, so the changed status below comes from applying it and not
  // from new values.
  auto applied = call(*state, "apply_settings", apply_args(chasing));
  ASSERT_TRUE(applied) << applied.error();
  status = call(*state, "workspace_status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find(R"("ltcInputConnected":true,"ltcOutputEnabled":true,"chase":"ltc")"), std::string::npos)
      << *status;
  auto engine = state->backend->engine.lock();
  stop_output_engine(**engine);
}

TEST_F(SettingsCommands, OpenOutputReplacesAFaultedOutputWithAFreshOne) {
  ASSERT_TRUE(call(*state_, "open_output"));
  host_.fail_outputs("unplugged");
  auto reopened = call(*state_, "open_output");
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_NE(reopened->find(R"("callbacks":0,"peak":0.0,"fault":false,"device":"main")"), std::string::npos)
      << *reopened;
  // The faulted stream must be gone, not merely joined by a second one.
  EXPECT_EQ(host_.live_streams(), 1u);
  play_a_clip();
  EXPECT_TRUE(status_playing());
}

TEST_F(SettingsCommands, WhileAnOutputChangeWaitsOnAHungDeviceStatusGoAndTransportAnswerAtOnce) {
  // The late engine thread outlives the test; the host it was made on lives as long as its factory.
  auto host = std::make_shared<OfflineAudioHost>(std::vector<OfflineDevice>{device_named("main"), hung_device()});
  auto state = test::make_state(folder_.path);
  state->backend->audioHost = [host]() -> std::expected<std::unique_ptr<AudioHost>, std::string> {
    return std::make_unique<test::BorrowedHost>(*host);
  };
  ASSERT_TRUE(call(*state, "open_output"));
  // 9600 stereo samples are 4800 frames, matching the region end in the launch below. With a valid
  // source and region, only the missing output can be the reason for a refusal.
  auto record = register_source(state->backend->sources,
                                DecodedSource{SampleStore(std::vector<float>(9600)), 48000, 2}, "t", std::nullopt);
  ASSERT_TRUE(record);
  const std::string go = R"({"id":)" + std::to_string(record->id) +
                         R"(,"cue":1,"region":[0,4800,0,0],"looped":false,"play":true})";
  Settings hung = default_settings();
  hung.audio.outputDevice = "hung";
  // The thread uses state and hung by reference. The future is declared after both, so on an early
  // exit its destructor waits for the thread before they are destroyed.
  auto applying = std::async(std::launch::async, [&] { return call(*state, "apply_settings", apply_args(hung)); });
  // Gives the apply time to stop "main" and begin waiting on the hung device.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The page polls every 50 ms; each answer must come within one poll, with the output as it stands:
  // the old one is stopped and the new one is not there yet.
  constexpr auto poll_period = std::chrono::milliseconds(50);
  const struct {
    const char* command;
    std::string arguments;
    std::string answer;
  } calls[] = {
      {"workspace_status", "{}", R"(ok: {"audio":null,"timecode":null,"startupWarning":""})"},
      {"launch_cue", go, "error: 音频输出尚未打开，请在设置中选择设备"},
      {"transport", R"({"action":"stop"})", "error: 音频输出尚未打开，请在设置中选择设备"},
  };
  // Ten rounds with a 50 ms pause cover at least 500 ms of the wait. With three answers of under
  // 50 ms each, a passing run takes less than about 2 s.
  for (int round = 0; round < 10; ++round) {
    for (const auto& c : calls) {
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_EQ(text_of(call(*state, c.command, c.arguments)), c.answer) << c.command;
      EXPECT_LT(std::chrono::steady_clock::now() - asked, poll_period) << c.command << " in round " << round;
    }
    std::this_thread::sleep_for(poll_period);
  }
  // A zero wait only asks for the state: the apply must still be waiting after the last round, or
  // the answers were not given during the wait.
  EXPECT_EQ(applying.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the device did not hang";

  // Blocks until the start has timed out and the old output has been started again.
  EXPECT_EQ(text_of(applying.get()), "error: 设置未应用，已尝试恢复旧输出：timed out waiting on channel");
  auto engine = state->backend->engine.lock();
  ASSERT_TRUE(**engine);
  EXPECT_EQ((**engine)->deviceName, "main");
  stop_output_engine(**engine);
}

}  // namespace
}  // namespace lumetra
