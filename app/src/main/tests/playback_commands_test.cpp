// launch_cue, transport and workspace_status through the dispatcher, on engines of the offline host so every
// output callback runs when the test says.

#include <gtest/gtest.h>

#include <cmath>

#include "borrowed_host.hpp"
#include "command_rig.hpp"
#include "main/playback_commands.hpp"
#include "offline_host/offline_audio_host.hpp"

namespace lumetra {
namespace {

using test::call;
using test::text_of;

constexpr const char* kNoEngine = "error: 音频输出尚未打开，请在设置中选择设备";
constexpr const char* kHandoff = "error: 已确认升级，播放操作已封锁，等待退出安装";
// OUT is exclusive, so a source of 1000 frames accepts an OUT of 1000 and refuses 1001.
constexpr const char* kBadRegion = "error: Invalid IN/OUT or fade length (OUT is exclusive)";

using test::stereo_device;

// A stereo source of `frames` frames whose samples are all 0.5.
std::uint64_t register_tone(Backend& backend, std::size_t frames) {
  // Two samples per frame, one for each channel. The constant level makes the peak after a gain
  // easy to predict.
  std::vector<float> samples(frames * 2, 0.5f);
  auto record = register_source(backend.sources, DecodedSource{SampleStore(std::move(samples)), 48000, 2}, "tone",
                                std::nullopt);
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(record) << record.error();
  return record->id;
}

// `region` and `frame` are raw JSON, so a caller can pass either form of region, and "null" for no
// frame. The cue is always 42, which the status checks look for.
std::string launch_args(std::uint64_t id, std::string region, bool play, std::string frame = "null") {
  return R"({"id":)" + std::to_string(id) + R"(,"cue":42,"region":)" + region + R"(,"looped":false,"play":)" +
         (play ? "true" : "false") + R"(,"frame":)" + frame + "}";
}

class PlaybackCommands : public ::testing::Test {
 protected:
  PlaybackCommands() : host_({stereo_device()}) {
    state_ = test::make_state(folder_.path);
    // `host_` stays a member of the fixture and is declared before `state_`, so it is destroyed
    // after the state that uses it.
    state_->backend->audioHost = test::borrow(host_);
  }
  ~PlaybackCommands() override {
    // The engine is stopped while the state, the host and the folder all still exist.
    auto engine = state_->backend->engine.lock();
    stop_output_engine(**engine);
  }

  void open() { ASSERT_TRUE(call(*state_, "open_output")) << "open_output"; }
  void render(int blocks = 1) {
    // Each block is 256 frames, the step by which the frame positions in these tests advance.
    for (int i = 0; i < blocks; ++i) ASSERT_TRUE(host_.render(256));
  }
  OutputStatus status() {
    auto engine = state_->backend->engine.lock();
    // Call `open` first: the engine is dereferenced here, and before `open_output` there is none.
    return read_output_status(***engine);
  }

  test::TempFolder folder_;
  OfflineAudioHost host_;
  std::unique_ptr<AppState> state_;
};

TEST_F(PlaybackCommands, RefusalsComeInTheirOrderSourceThenRegionThenHandoffThenEngine) {
  Backend& backend = *state_->backend;
  const std::uint64_t id = register_tone(backend, 1000);
  // Rows that break several rules at once fix the order of the checks: an unknown id is reported
  // although there is no engine either, and a bad region although the hand-off is set. Each fade
  // is compared with the clip on its own, so two fades of 1000 in a clip of 1000 pass and reach
  // the hand-off check. Transport looks at hand-off and engine before the action, so even
  // "nonsense" gets the hand-off text.
  struct Case {
    const char* what;
    bool handoff;
    std::string command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"unknown id, no engine", false, "launch_cue", launch_args(99, "[0,10,0,0]", true), "error: 音频源未加载"},
      {"bad region under the hand-off", true, "launch_cue", launch_args(id, "[0,1001,0,0]", true), kBadRegion},
      {"empty region", false, "launch_cue", launch_args(id, "[5,5,0,0]", true), kBadRegion},
      {"fade in longer than the clip", false, "launch_cue", launch_args(id, "[0,1000,1001,0]", true), kBadRegion},
      {"hand-off before no engine", true, "launch_cue", launch_args(id, "[0,1000,1000,1000]", true), kHandoff},
      {"no engine", false, "launch_cue", launch_args(id, "[999,1000,0,0]", true), kNoEngine},
      {"transport under the hand-off", true, "transport", R"({"action":"nonsense"})", kHandoff},
      {"transport without engine, any action", false, "transport", R"({"action":"Play"})", kNoEngine},
  };
  for (const Case& c : cases) {
    // Set for every row, so that a hand-off does not carry over into the next one.
    backend.updateHandoff = c.handoff;
    EXPECT_EQ(text_of(call(*state_, c.command, c.args)), c.answer) << c.what;
  }
}

TEST_F(PlaybackCommands, WorkspaceStatusBeforeAnyOutputHasNoAudioNorTimecode) {
  EXPECT_EQ(text_of(call(*state_, "workspace_status")), R"(ok: {"audio":null,"timecode":null,"startupWarning":""})");
  auto warned = test::make_state(folder_.path, default_settings(), "兼容解码组件缺失，请重新安装完整安装包");
  EXPECT_EQ(text_of(call(*warned, "workspace_status")),
            R"(ok: {"audio":null,"timecode":null,"startupWarning":"兼容解码组件缺失，请重新安装完整安装包"})");
}

TEST_F(PlaybackCommands, LaunchLoadsSeeksAndPlaysAndTheStatusShowsIt) {
  const std::uint64_t id = register_tone(*state_->backend, 48000);
  open();
  ASSERT_EQ(text_of(call(*state_, "launch_cue", launch_args(id, "[1000,40000,0,0]", false, "1500"))), "ok: null");
  // A callback has to run before the status is read. The cue is held, so this block leaves the
  // frame at 1500, which counts from the start of the source and not from IN at 1000.
  render();
  OutputStatus held = status();
  EXPECT_EQ(held.cueId, 42u);
  EXPECT_EQ(held.frame, 1500u);
  EXPECT_FALSE(held.playing);

  ASSERT_EQ(text_of(call(*state_, "transport", R"({"action":"play"})")), "ok: null");
  render(2);
  OutputStatus playing = status();
  EXPECT_TRUE(playing.playing);
  // Two blocks of 256 frames were played, so 1500 becomes 2012.
  EXPECT_EQ(playing.frame, 1500u + 512u);

  ASSERT_EQ(text_of(call(*state_, "transport", R"({"action":"pause"})")), "ok: null");
  // The block after the pause must not move the position.
  render();
  EXPECT_FALSE(status().playing);
  EXPECT_EQ(status().frame, 1500u + 512u);
  ASSERT_EQ(text_of(call(*state_, "transport", R"({"action":"seek","frame":30000})")), "ok: null");
  render();
  EXPECT_EQ(status().frame, 30000u);

  // Played from IN when no frame is given.
  ASSERT_EQ(text_of(call(*state_, "launch_cue", launch_args(id, "[2000,40000,0,0]", true))), "ok: null");
  render();
  EXPECT_TRUE(status().playing);
  // One block past IN: 2000 + 256 = 2256, the frame the JSON below has to show.
  EXPECT_EQ(status().frame, 2000u + 256u);

  auto reply = call(*state_, "workspace_status");
  ASSERT_TRUE(reply) << reply.error();
  // The prefix ends before the number of callbacks, which is not checked; the pieces searched for
  // below skip the other unchecked members in the same way.
  EXPECT_EQ(reply->rfind(R"({"audio":{"cueId":42,"frame":2256,"playing":true,"callbacks":)", 0), 0u) << *reply;
  EXPECT_NE(reply->find(R"("fault":false,"device":"offline","outputRate":48000,"outputChannels":2,)"
                        R"("bufferFrames":null},"timecode":{"outputAddress":"00:00:00:00","outputFrames":0,)"),
            std::string::npos)
      << *reply;
  EXPECT_NE(reply->find(R"("midiFault":false,"inputFault":false,"mtcInputConnected":false,"mtcOutputConnected":false,)"
                        R"("ltcInputConnected":false,"ltcOutputEnabled":false,"chase":"off"},"startupWarning":""})"),
            std::string::npos)
      << *reply;
}

TEST_F(PlaybackCommands, TransportRulesAndTheEnginesOwnRefusals) {
  const std::uint64_t id = register_tone(*state_->backend, 48000);
  open();
  ASSERT_EQ(text_of(call(*state_, "launch_cue", launch_args(id, "[0,48000,0,0]", true))), "ok: null");
  // Actions match by exact case, so "Play" is unknown. A null gain counts as missing. The last row
  // sets the gain that the next block is rendered with.
  struct Case {
    std::string args;
    std::string answer;
  } cases[] = {
      {R"({"action":"Play"})", "error: Unknown transport command"},
      {R"({"action":"seek"})", "error: Missing frame"},
      {R"({"action":"gain","value":null})", "error: Missing gain"},
      {R"({"action":"gain","value":1.5})", "error: Gain outside 0..1"},
      {R"({"action":"gain","value":0.25})", "ok: null"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(call(*state_, "transport", c.args)), c.answer) << c.args;

  render();
  const float peak_at_quarter = status().peak;
  // 0.5 times 0.25 is 0.125, and the tolerance allows for float arithmetic.
  EXPECT_NEAR(peak_at_quarter, 0.5f * 0.25f, 1e-3) << "clip 0.5 at gain 0.25";

  // A zero-length fade stops at once.
  ASSERT_EQ(text_of(call(*state_, "transport", R"({"action":"fade","value":0})")), "ok: null");
  render();
  EXPECT_FALSE(status().playing);
}

TEST_F(PlaybackCommands, TimecodeBeyondADayKeepsItsFramesWhileTheAddressWrapsAndSilentInputsAreNotLocked) {
  open();
  render();
  {
    // The braces release the engine lock before `workspace_status` is dispatched, which has to
    // read the same engine.
    auto engine = state_->backend->engine.lock();
    // No callback runs between renders, so the test may stand in for the block's single writer.
    publish_output_timecode(*(**engine)->timecodeBlock,
                            {.quarters = 0, .frames = 2160000 + 90000, .jump = 0, .rate = kRate25, .rolling = true});
  }
  auto reply = call(*state_, "workspace_status");
  ASSERT_TRUE(reply) << reply.error();
  // At 25 frames a second a day has 2160000 frames and an hour 90000. The sum, 2250000, stays
  // whole in `outputFrames` while the address wraps to one hour. The search stops at `ageMs`,
  // whose value is not checked.
  EXPECT_NE(reply->find(R"("timecode":{"outputAddress":"01:00:00:00","outputFrames":2250000,"rolling":true,)"
                        R"("rate":"F25","mtcInput":{"address":"00:00:00:00","rate":"F24","frames":0,"messages":0,)"
                        R"("locked":false,"rolling":false,"ageMs":)"),
            std::string::npos)
      << *reply;
}

TEST(FadeLength, SecondsAreClampedAndScaledByTheOutputRate) {
  // No value means 2 seconds, 96000 frames at 48000 Hz. Longer fades are cut to 30 seconds, so 45
  // gives 1440000 and 100 at 44100 Hz gives 1323000; negative ones become 0. The last row is 0.48
  // of a frame, which also ends as 0.
  struct Case {
    std::optional<float> seconds;
    std::uint32_t rate;
    std::uint64_t frames;
  } cases[] = {
      {std::nullopt, 48000, 96000}, {0.5f, 48000, 24000}, {45.0f, 48000, 1440000}, {-3.0f, 48000, 0},
      {100.0f, 44100, 1323000},     {0.0f, 48000, 0},     {0.00001f, 48000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fade_frames(c.seconds, c.rate), c.frames) << (c.seconds ? std::to_string(*c.seconds) : "null");
}

TEST_F(PlaybackCommands, AFaultedDeviceRefusesLaunchesButStillTakesStopAndReportsNotPlaying) {
  const std::uint64_t id = register_tone(*state_->backend, 48000);
  open();
  ASSERT_EQ(text_of(call(*state_, "launch_cue", launch_args(id, "[0,48000,0,0]", true))), "ok: null");
  render();
  // The cue was playing until this point, and no block is rendered afterwards, so the final status
  // has to show the fault and the halt without one.
  host_.fail_outputs("device unplugged");
  EXPECT_EQ(text_of(call(*state_, "launch_cue", launch_args(id, "[0,48000,0,0]", true))),
            "error: 声卡发生故障，请在设置中重新打开");
  EXPECT_EQ(text_of(call(*state_, "transport", R"({"action":"stop"})")), "ok: null");
  // Stop is accepted on the faulted device but play is not, and its refusal has a different text
  // from that of a launch.
  EXPECT_EQ(text_of(call(*state_, "transport", R"({"action":"play"})")), "error: 音频设备发生故障，请重新打开输出");
  auto reply = call(*state_, "workspace_status");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(R"("playing":false)"), std::string::npos) << *reply;
  EXPECT_NE(reply->find(R"("fault":true)"), std::string::npos) << *reply;
}

}  // namespace
}  // namespace lumetra
