#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "render/tests/render_rig.hpp"

namespace lumetra {
namespace {

using test::command;
using test::load;
using K = EngineCommandKind;

constexpr std::uint64_t kMs = 1'000'000;
std::atomic<std::uint64_t> controlled_now{0};
std::uint64_t controlled_clock(const SharedTimecode&) noexcept { return controlled_now.load(); }

// 25 fps, 01:00:00:00 at IN; a 48 kHz clip whose IN is frame 48000. One timecode frame is 1920 source frames.
struct ChaseRig : test::RenderRig {
  static RenderConfig chase_config(ChaseMode mode) {
    RenderConfig config = test::unity_config();
    config.chase = mode;
    config.rate = 1;
    config.offsetFrames = 90000;
    config.relativeToIn = true;
    config.timeoutMs = 500;
    return config;
  }
  explicit ChaseRig(ChaseMode mode = ChaseMode::Mtc, std::uint64_t in = 48000) : RenderRig(chase_config(mode)) {
    state->clock = controlled_clock;
    controlled_now = 1000 * kMs;
    push(load(test::constant_source(480000, 0.5f), {in, 480000, 0, 0}));
    push(command(K::Play));
  }
  TimecodeInputSlot& slot() { return state->config.chase == ChaseMode::Ltc ? timecode->ltc : timecode->mtc; }
  void send(std::uint64_t frames, bool rolling, std::int64_t age_ns = 0, std::uint32_t rate = 1) {
    const auto stamp = static_cast<std::int64_t>(controlled_now) - age_ns;
    publish_timecode_input(slot(), frames, rate, rolling, static_cast<std::uint64_t>(stamp));
  }
  void chase() { f32(0); }  // an empty buffer runs the chase step without moving the clip
  double position() const { return state->voice.position; }
  bool playing() const { return state->voice.playing; }
  std::uint64_t jumps() const { return state->jumpCounter; }
  void controlled_now_step() { controlled_now += 10 * kMs; }
};

TEST(Chase, PlayWithoutAnyInputPausesTheClip) {
  ChaseRig rig;
  rig.chase();
  EXPECT_FALSE(rig.playing());
  EXPECT_TRUE(rig.state->chaseArmed);
}

TEST(Chase, ALocateMessageParksTheClipAndOnlyANewOneMovesItAgain) {
  ChaseRig rig;
  rig.push(command(K::Seek, 100000));
  rig.push(command(K::Play));
  rig.send(90000, false);  // 01:00:00:00, stopped
  rig.chase();
  EXPECT_EQ(rig.position(), 48000.0) << "parked at IN";
  EXPECT_FALSE(rig.playing());
  const std::uint64_t parked = rig.jumps();
  rig.chase();
  EXPECT_EQ(rig.jumps(), parked) << "reading the same message again moves nothing";
  controlled_now += 5 * kMs;
  rig.send(90000, false);
  rig.chase();
  EXPECT_EQ(rig.jumps(), parked + 1) << "a second, identical locate re-parks";
  EXPECT_EQ(rig.position(), 48000.0);
}

TEST(Chase, FollowsRollingTimecodeAndResyncsOnlyPastThreeQuartersOfAFrame) {
  ChaseRig rig;
  rig.send(90025, true);  // one second past IN
  rig.chase();
  ASSERT_TRUE(rig.playing());
  EXPECT_EQ(rig.position(), 96000.0);
  const std::uint64_t locked = rig.jumps();
  struct Step {
    const char* name;
    std::uint64_t frames;
    std::int64_t age_ns;
    bool resync;
    double position;
  } steps[] = {
      {"3 frames ahead (5760 > 1440)", 90028, 0, true, 101760.0},
      {"1 frame ahead (1920 > 1440)", 90029, 0, true, 103680.0},
      {"half a frame ahead (960) holds", 90029, 20 * kMs, false, 103680.0},
      {"exactly the age of the threshold holds", 90029, 30 * kMs, false, 103680.0},
      {"a frame behind resyncs backwards", 90028, 0, true, 101760.0},
      // A word that ended later in this cycle's input buffer than the output's present.
      {"stamped a frame after the present counts a frame less", 90030, -40 * static_cast<std::int64_t>(kMs), true,
       103680.0},
  };
  std::uint64_t expected = locked;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    controlled_now += kMs;
    rig.send(s.frames, true, s.age_ns);
    rig.chase();
    expected += s.resync ? 1 : 0;
    EXPECT_EQ(rig.jumps(), expected);
    EXPECT_EQ(rig.position(), s.position);
    EXPECT_TRUE(rig.playing());
  }
}

TEST(Chase, HoldsOnTheDeviceClockWhileTheInputKeepsPace) {
  ChaseRig rig;
  rig.send(90025, true);
  rig.chase();
  const std::uint64_t locked = rig.jumps();
  for (int frame = 1; frame <= 50; ++frame) {
    rig.f32(1920);  // one timecode frame of output
    controlled_now += 40 * kMs;
    rig.send(90025 + frame, true);
  }
  rig.chase();
  EXPECT_EQ(rig.jumps(), locked);
  EXPECT_TRUE(rig.playing());
  EXPECT_NEAR(rig.position(), 96000.0 + 50 * 1920, 1.0);
}

// A sound server that asks for 53 ms in one go has ten buffers of 256 frames rendered at one clock reading;
// they play one after another, so a clip following rolling timecode is not put forward and back in each run.
TEST(Chase, BuffersRenderedBackToBackAtOneClockReadingKeepTheClipOnTheTimecode) {
  ChaseRig rig;
  const std::uint64_t start = controlled_now;
  auto send_now = [&] {  // the input as it stands at this moment: a frame every 40 ms, read as it arrives
    const std::uint64_t since = controlled_now - start;
    const std::uint64_t frame = since / (40 * kMs);
    rig.send(90025 + frame, true, static_cast<std::int64_t>(since - frame * 40 * kMs));
  };
  send_now();
  rig.chase();
  ASSERT_TRUE(rig.playing());
  const std::uint64_t locked = rig.jumps();
  for (int run = 0; run < 40; ++run) {
    for (int buffer = 0; buffer < 10; ++buffer) rig.f32(256);
    controlled_now += 2560 * 1'000'000'000ull / 48000;
    send_now();
  }
  EXPECT_EQ(rig.jumps(), locked);
  EXPECT_TRUE(rig.playing());
  EXPECT_NEAR(rig.position(), 96000.0 + 40 * 10 * 256, 1.0);
}

TEST(Chase, AnInputSilentForLongerThanTheTimeoutPausesTheClip) {
  ChaseRig rig;
  rig.send(90025, true);
  rig.chase();
  ASSERT_TRUE(rig.playing());
  controlled_now += 500 * kMs;
  rig.chase();
  EXPECT_TRUE(rig.playing()) << "at exactly timeoutMs the reading still counts";
  controlled_now += 1;
  const double held = rig.position();
  rig.chase();
  EXPECT_FALSE(rig.playing());
  EXPECT_EQ(rig.position(), held) << "paused where it was";
}

TEST(Chase, TimecodeAtAnotherRateNeverCountsAsFresh) {
  ChaseRig rig;
  rig.send(90025, true, 0, 2);  // drop-frame words while 25 fps is configured
  rig.chase();
  EXPECT_FALSE(rig.playing());
  rig.send(90025, true, 0, 1 | 4);  // only the two low bits name the rate
  rig.chase();
  EXPECT_TRUE(rig.playing());
}

TEST(Chase, TimecodeOutsideInToOutPausesWithoutAJump) {
  // OUT is 9 s past IN (225 timecode frames) when IN is at 1 s, 10 s past it when IN is at the source's start.
  struct Case {
    const char* name;
    std::uint64_t in;
    std::uint64_t frames;
  } cases[] = {{"before IN", 48000, 89999},
               {"at OUT", 48000, 90000 + 225},
               {"past OUT", 48000, 90000 + 1000},
               {"a frame before IN at the source's start", 0, 89999},
               {"pre-roll, seconds before IN at the source's start", 0, 90000 - 250},
               {"pre-roll, further before IN than IN is into the source", 48000, 90000 - 250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChaseRig rig(ChaseMode::Mtc, c.in);
    rig.chase();  // applies Load and Play
    const std::uint64_t before = rig.jumps();
    rig.send(c.frames, true);
    rig.chase();
    EXPECT_FALSE(rig.playing());
    EXPECT_EQ(rig.jumps(), before);
    EXPECT_EQ(rig.state->lastChaseTimestamp, controlled_now.load());
  }
}

TEST(Chase, AClipChasedAcrossMidnightFollowsOn) {
  constexpr std::uint64_t day = 2160000;  // frames in 24 hours at 25 fps
  ChaseRig rig;
  rig.state->config.offsetFrames = day - 100;  // 23:59:56:00 at IN
  rig.send(day - 1, true);                     // 23:59:59:24, 99 frames past IN
  rig.chase();
  ASSERT_TRUE(rig.playing());
  EXPECT_EQ(rig.position(), 48000.0 + 99 * 1920.0);
  controlled_now += 80 * kMs;
  rig.send(1, true);  // 00:00:00:01, two frames on
  rig.chase();
  EXPECT_TRUE(rig.playing());
  EXPECT_EQ(rig.position(), 48000.0 + 101 * 1920.0);
}

TEST(Chase, LtcTargetsOneFrameAheadPlusTheAgeOfTheReading) {
  ChaseRig rig(ChaseMode::Ltc);
  rig.send(90025, true, 10 * kMs);  // a quarter frame old
  rig.chase();
  EXPECT_TRUE(rig.playing());
  EXPECT_EQ(rig.position(), 96000.0 + 1920.0 + 480.0);
}

TEST(Chase, AVoiceMoreThanHalfAFrameOffTheSourceForThreeFramesSettlesBack) {
  // A rolling MTC reading stands a quarter frame ahead of its source; LTC's stands on it.
  struct Case {
    const char* name;
    ChaseMode mode;
    double ahead;  // clip minus source, in frames, short of the resync threshold to the target
    int settlesAt;  // frame of the resync, or -1 for none
  } cases[] = {
      {"MTC, clip 0.6 frame ahead", ChaseMode::Mtc, 0.6, 3},
      {"MTC, clip 0.45 frame ahead", ChaseMode::Mtc, 0.45, -1},
      {"LTC, clip 0.6 frame ahead", ChaseMode::Ltc, 0.6, 3},
      {"LTC, clip 0.6 frame behind", ChaseMode::Ltc, -0.6, 3},
      {"LTC, clip 0.45 frame behind", ChaseMode::Ltc, -0.45, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChaseRig rig(c.mode);
    const double lead = c.mode == ChaseMode::Mtc ? 0.25 : -1.0;  // LTC's target adds a frame
    rig.send(90025, true, c.mode == ChaseMode::Ltc ? -40 * static_cast<std::int64_t>(kMs) : 0);
    rig.chase();
    ASSERT_EQ(rig.position(), 96000.0);
    const std::uint64_t locked = rig.jumps();
    for (int frame = 0; frame <= 5; ++frame) {
      // The source stands `ahead` frames behind the clip, which has played `frame` frames since.
      const double age = lead - c.ahead;
      rig.send(90025 + frame, true, static_cast<std::int64_t>(age * 40 * kMs));
      rig.f32(1920);
      const bool settled = c.settlesAt >= 0 && frame >= c.settlesAt;
      EXPECT_EQ(rig.jumps(), locked + (settled ? 1 : 0)) << "frame " << frame;
      controlled_now += 40 * kMs;
    }
  }
}

// Frame i of the clip sounds i / 1e6, so what is heard tells which frames played.
float frame_value(double frame) { return static_cast<float>(frame / 1e6); }

std::shared_ptr<const DecodedSource> frame_numbers(std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = frame_value(static_cast<double>(i));
  return test::make_source(std::move(samples), 48000, 1);
}

// A clip from IN 48000 to OUT 480000, chased by timecode that lags the device clock: the clip reaches
// OUT while the target is still short of it.
struct EndedAtOutRig : ChaseRig {
  std::vector<float> heard;
  EndedAtOutRig() {
    push(load(frame_numbers(480000), {48000, 480000, 0, 0}));
    push(command(K::Play));
    send(90224, true);  // one frame before OUT: target 478080
    render(2400);       // the last 1920 frames, then silence
    controlled_now += 40 * kMs;
    send(90224, true, 30 * kMs);  // the source ran slow: target 479520, short of OUT
    render(2400);
  }
  void render(std::size_t frames) {
    for (float v : channel(f32(frames), 0)) {
      if (v != 0.0f) heard.push_back(v);
    }
  }
};

TEST(Chase, AClipThatPlayedToOutStaysEndedWhileTheTargetIsStillShortOfIt) {
  EndedAtOutRig rig;
  ASSERT_FALSE(rig.heard.empty());
  EXPECT_EQ(rig.heard.back(), frame_value(479999)) << "the clip's last frame";
  EXPECT_EQ(std::count(rig.heard.begin(), rig.heard.end(), frame_value(479999)), 1) << "heard once";
  EXPECT_TRUE(std::is_sorted(rig.heard.begin(), rig.heard.end())) << "nothing replayed";
  EXPECT_EQ(rig.heard.size(), 1920u);
  EXPECT_FALSE(rig.playing());
}

TEST(Chase, AClipEndedAtOutPlaysAgainOnceTheTargetMovesToAnotherPlace) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, bool>> messages;  // frames, rolling; the last one is rendered
    double first;  // the first value heard afterwards
  } cases[] = {
      {"a locate, then rolling from there", {{90100, false}, {90100, true}}, 48000 + 100 * 1920},
      {"rolling from more than the threshold back", {{90200, true}}, 48000 + 200 * 1920},
      {"passing OUT and coming back", {{90226, true}, {90224, true}}, 48000 + 224 * 1920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndedAtOutRig rig;
    rig.heard.clear();
    for (auto [frames, rolling] : c.messages) {
      controlled_now += 40 * kMs;
      rig.send(frames, rolling);
      rig.render(256);
    }
    ASSERT_FALSE(rig.heard.empty());
    EXPECT_EQ(rig.heard.front(), frame_value(c.first));
    EXPECT_TRUE(rig.playing());
  }
}

// A clip following a little behind its target near OUT, 320 frames short of it, when a reading puts
// the target past OUT by `past` source frames: the jitter of a reading, or a source running faster.
struct NearOutRig : ChaseRig {
  std::vector<float> sound;  // channel 0 of every rendered frame, silence included
  explicit NearOutRig(std::uint64_t past, bool looped = false) {
    push(load(frame_numbers(480000), {48000, 480000, 0, 0}, looped));
    push(command(K::Play));
    send(90224, true);  // target 478080
    render(1600);
    controlled_now += 40 * kMs;
    send(90225, true, static_cast<std::int64_t>(past * kMs / 48));
    render(2400);
  }
  void render(std::size_t frames) {
    for (float v : channel(f32(frames), 0)) sound.push_back(v);
  }
  // What was heard from the first sound on: the frames in order, and the silent frames among them.
  std::vector<std::int64_t> heard() const {
    std::vector<std::int64_t> frames;
    for (float v : sound) {
      if (v != 0.0f) frames.push_back(std::llround(static_cast<double>(v) * 1e6));
    }
    return frames;
  }
  std::size_t gaps() const {
    const auto first = std::find_if(sound.begin(), sound.end(), [](float v) { return v != 0.0f; });
    const auto last = std::find_if(sound.rbegin(), sound.rend(), [](float v) { return v != 0.0f; }).base();
    return first < last ? static_cast<std::size_t>(std::count(first, last, 0.0f)) : 0;
  }
};

// A looped clip too: timecode going on past OUT is no loop, and the clip's start is not to be heard.
TEST(Chase, AFollowingClipPlaysOnToOutWhenTheTargetPassesItALittleAhead) {
  struct Case {
    const char* name;
    std::uint64_t past;  // source frames
    bool looped;
  } cases[] = {{"the target at OUT", 0, false},       {"a buffer past OUT", 256, false},
               {"a frame past OUT", 1920, false},     {"looped, the target at OUT", 0, true},
               {"looped, a buffer past OUT", 256, true}, {"looped, a frame past OUT", 1920, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NearOutRig rig(c.past, c.looped);
    std::vector<std::int64_t> heard = rig.heard();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), 478080);
    EXPECT_EQ(heard.back(), 479999) << "the clip's last frame";
    EXPECT_EQ(heard.size(), 1920u) << "every frame once, in order";
    EXPECT_EQ(rig.gaps(), 0u);
    // Readings that jitter about OUT afterwards neither replay the end nor play past it.
    for (std::int64_t age : {-20, 20, 0}) {
      rig.controlled_now_step();
      rig.send(90225, true, age * static_cast<std::int64_t>(kMs) / 10);
      rig.render(512);
    }
    EXPECT_EQ(rig.heard().size(), 1920u);
    EXPECT_FALSE(rig.playing());
  }
}

TEST(Chase, ATargetFarPastOutPausesAFollowingClipWhereItIs) {
  NearOutRig rig(10 * 1920);  // ten frames on: the source is elsewhere
  std::vector<std::int64_t> heard = rig.heard();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), 479679);
  EXPECT_FALSE(rig.playing());
  EXPECT_EQ(rig.position(), 479680.0);
}

TEST(Chase, GainKeepsChaseArmedOtherCommandsDisarmIt) {
  for (auto kind : {K::Gain, K::Seek, K::Pause, K::Stop, K::Fade}) {
    ChaseRig rig;
    rig.chase();
    rig.push(EngineCommand{.kind = kind, .gain = 0.5f, .value = 50000});
    rig.send(90025, true);
    rig.chase();
    EXPECT_EQ(rig.state->chaseArmed, kind == K::Gain) << int(kind);
    EXPECT_EQ(rig.playing(), kind == K::Gain) << int(kind);
  }
}

}  // namespace
}  // namespace lumetra
