/*
 * Runs clip playback through RenderRig and checks the samples that come out together with the
 * voice state, status and timecode behind them. A test pushes commands onto the rig's queue, then
 * f32, i16 or u16 renders a block; a pushed command has no effect until that call, so the order of
 * pushes and renders is part of each expectation. Sources hold known values, frame n of a ramp
 * being n/100, so expected samples follow from the position alone. A region reads IN, OUT, fade-in
 * length, fade-out length. The later tests cover command draining, device faults, published
 * timecode and the LTC channel.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <bit>
#include <cmath>

#include "render/tests/render_rig.hpp"

namespace lumetra {
namespace {

using test::command;
using test::load;
using test::RenderRig;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using ::testing::Pointwise;
using K = EngineCommandKind;

// Pointwise hands over each pair as a tuple. The tolerance is absolute, and a NaN on either side
// fails because the comparison is then false.
MATCHER(Near, "") { return std::fabs(std::get<0>(arg) - std::get<1>(arg)) <= 1e-6f; }

// One case of programme rendering: commands before the block, the left channel expected after.
struct RenderCase {
  const char* name;
  std::shared_ptr<const DecodedSource> source;
  Region region;
  bool looped;
  // Pushed after the Load that the test itself sends, and applied in the same callback as that
  // Load.
  std::vector<EngineCommand> after_load;
  std::size_t frames;
  // Needs exactly `frames` entries, since Pointwise also fails on a difference in length.
  std::vector<float> left;
  bool playing_after;
  // In source frames, not output frames, and fractional when the two rates differ.
  double position_after;
};

TEST(ClipRendering, ProgrammeChannelFollowsTheCommandTable) {
  const auto ramp = test::ramp_source(20);
  const auto ones = test::constant_source(20, 1.0f);
  // The position moves 24000/48000 = 0.5 source frames per output frame, so eight frames read 0 to
  // 3.5. At 3.5 the following frame would be OUT, which is exclusive, so frame 3 is held and 0.03
  // comes twice instead of 0.035.
  const auto half_rate = test::ramp_source(20, 24000);
  // A region's fade-out depends on the distance to OUT: after a seek to 6 with OUT at 10 and a
  // length of 4, the gain is (10 - 6) / 4 = 1, then 0.75, 0.5 and 0.25. The Fade command is a
  // separate ramp: with a length it leaves the position where the ramp ended, while Fade 0 goes
  // back to IN as Stop does.
  const RenderCase cases[] = {
      {"OUT is exclusive and playback stops there", ramp, {2, 5, 0, 0}, false, {command(K::Play)}, 5,
       {0.02f, 0.03f, 0.04f, 0, 0}, false, 5.0},
      {"a looped clip renders IN right after OUT", ramp, {2, 5, 0, 0}, true, {command(K::Play)}, 7,
       {0.02f, 0.03f, 0.04f, 0.02f, 0.03f, 0.04f, 0.02f}, true, 3.0},
      {"a half-rate clip interpolates linearly", half_rate, {0, 4, 0, 0}, false, {command(K::Play)}, 8,
       {0.0f, 0.005f, 0.01f, 0.015f, 0.02f, 0.025f, 0.03f, 0.03f}, false, 4.0},
      {"fade-in rises linearly from silence", ones, {0, 10, 4, 0}, false, {command(K::Play)}, 6,
       {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f}, true, 6.0},
      {"fade-out falls linearly towards OUT", ones, {0, 10, 0, 4}, false, {command(K::Seek, 6), command(K::Play)}, 5,
       {1.0f, 0.75f, 0.5f, 0.25f, 0.0f}, false, 10.0},
      {"gain scales the clip", ones, {0, 10, 0, 0}, false, {command(K::Gain, 0, 0.5f), command(K::Play)}, 2,
       {0.5f, 0.5f}, true, 2.0},
      {"Fade of 4 frames ramps down then pauses in place", ones, {0, 20, 0, 0}, false,
       {command(K::Play), command(K::Fade, 4)}, 6, {1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f}, false, 4.0},
      {"Fade 0 silences at once and returns to IN", ramp, {3, 20, 0, 0}, false,
       {command(K::Play), command(K::Seek, 9), command(K::Fade, 0)}, 2, {0.0f, 0.0f}, false, 3.0},
      {"Stop returns to IN, silent", ramp, {3, 20, 0, 0}, false, {command(K::Play), command(K::Stop)}, 2,
       {0.0f, 0.0f}, false, 3.0},
      {"Seek beyond OUT lands on OUT; without loop it stops", ramp, {3, 8, 0, 0}, false,
       {command(K::Play), command(K::Seek, 1000)}, 2, {0.0f, 0.0f}, false, 8.0},
      {"Seek beyond OUT with loop continues from IN", ramp, {3, 8, 0, 0}, true,
       {command(K::Play), command(K::Seek, 1000)}, 2, {0.03f, 0.04f}, true, 5.0},
      {"Pause holds the position", ramp, {0, 20, 0, 0}, false, {command(K::Seek, 7), command(K::Pause)}, 2,
       {0.0f, 0.0f}, false, 7.0},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    RenderRig rig;
    rig.push(load(c.source, c.region, c.looped));
    for (const EngineCommand& after : c.after_load) rig.push(after);
    const auto block = rig.f32(c.frames);
    EXPECT_THAT(rig.channel(block, 0), Pointwise(Near(), c.left));
    EXPECT_EQ(rig.state->voice.playing, c.playing_after);
    EXPECT_DOUBLE_EQ(rig.state->voice.position, c.position_after);
    // The published flag must agree with the voice itself, because other threads see only the
    // snapshot.
    EXPECT_EQ(read_output_snapshot(*rig.status).playing, c.playing_after);
  }
}

TEST(ClipRendering, AFadeAskedForDuringAFadeNeverRaisesTheLevel) {
  // A second FADE OUT (a button pressed twice, a remote's second press) meets a ramp halfway down.
  struct Case {
    const char* name;
    std::uint64_t second;
  };
  // The three lengths lie on both sides of what is left of the first ramp, and each ends within
  // the 40 frames rendered below.
  const Case cases[] = {{"a fade of the same length", 8}, {"a longer fade", 32}, {"a shorter fade", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderRig rig;
    rig.push(load(test::constant_source(100, 1.0f), {0, 100, 0, 0}));
    rig.push(command(K::Play));
    rig.push(command(K::Fade, 8));
    // Half of the 8-frame ramp: 1, 0.875, 0.75, 0.625. A second ramp that began again at full
    // level would jump from 0.625 to 1.
    const std::vector<float> first = rig.channel(rig.f32(4), 0);
    rig.push(command(K::Fade, c.second));
    const std::vector<float> second = rig.channel(rig.f32(40), 0);
    float previous = first.back();
    for (float sample : second) {
      // Equal neighbours are allowed, as the tail is silent once the ramp has ended; the margin
      // only absorbs rounding.
      EXPECT_LE(sample, previous + 1e-6f);
      previous = sample;
    }
    EXPECT_FALSE(rig.state->voice.playing);
  }
}

TEST(ClipRendering, AdvancesBySourceRateOverOutputRate) {
  RenderRig rig;
  rig.push(load(test::ramp_source(100000, 44100), {0, 100000, 0, 0}));
  rig.push(command(K::Play));
  rig.f32(1);
  // One output frame moves the clip by 44100 / 48000 = 0.91875 source frames.
  EXPECT_DOUBLE_EQ(rig.state->voice.position, 0.91875);
  rig.f32(1000);
  // 1001 steps give 919.66875. The tolerance leaves room for rounding, and the published frame
  // below is the whole part, 919, not the nearest frame.
  EXPECT_NEAR(rig.state->voice.position, 1001 * 0.91875, 1e-9);
  EXPECT_EQ(read_output_snapshot(*rig.status).frame, 919u);
}

TEST(ClipRendering, PlayAfterTheClipStoppedAtOutRestartsFromIn) {
  RenderRig rig;
  rig.push(load(test::ramp_source(10), {2, 4, 0, 0}));
  rig.push(command(K::Play));
  rig.f32(4);
  // The region holds two frames, so a block of four runs past OUT. The restart below means
  // something only if the voice has really stopped.
  ASSERT_FALSE(rig.state->voice.playing);
  rig.push(command(K::Play));
  EXPECT_THAT(rig.channel(rig.f32(2), 0), Pointwise(Near(), std::vector<float>{0.02f, 0.03f}));
}

TEST(ClipRendering, FadeInOf100FramesIsSilentFirstAndHalfAtThe51stFrame) {
  RenderRig rig;
  rig.push(load(test::constant_source(1000, 1.0f), {0, 1000, 100, 0}));
  rig.push(command(K::Play));
  const auto left = rig.channel(rig.f32(100), 0);
  EXPECT_EQ(left[0], 0.0f);
  // Frame n of the fade has gain n / 100, so index 50, the 51st frame, is at one half.
  EXPECT_FLOAT_EQ(left[50], 0.5f);
}

TEST(ClipRendering, ProgrammeChannelsStereoMonoAndSilentRest) {
  const auto stereo = test::make_source({0.2f, 0.6f, 0.2f, 0.6f}, 48000, 2);
  const auto mono = test::make_source({0.3f, 0.3f}, 48000, 1);
  struct Case {
    const char* name;
    std::shared_ptr<const DecodedSource> source;
    // Zero-based output channels. When both name the same one, the two sides are averaged, (0.2 +
    // 0.6) / 2 = 0.4, and not summed.
    std::uint16_t left, right;
    std::vector<float> frame;  // the first output frame, 4 channels
  } cases[] = {
      {"stereo on 0 and 1", stereo, 0, 1, {0.2f, 0.6f, 0.0f, 0.0f}},
      {"stereo swapped onto 3 and 2", stereo, 3, 2, {0.0f, 0.0f, 0.6f, 0.2f}},
      {"same channel folds (L+R)/2", stereo, 0, 0, {0.4f, 0.0f, 0.0f, 0.0f}},
      {"mono source feeds both sides", mono, 1, 2, {0.0f, 0.3f, 0.3f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderConfig config = test::unity_config();
    config.musicLeft = c.left;
    config.musicRight = c.right;
    RenderRig rig(config, 4);
    rig.push(load(c.source, {0, 2, 0, 0}));
    rig.push(command(K::Play));
    const auto block = rig.f32(1);
    EXPECT_THAT(block, Pointwise(Near(), c.frame));
  }
}

// Integer output scales by 32768 and truncates towards zero: 1.5 / 32768 becomes 1 and its
// negative becomes -1, where rounding down would give -2. Unsigned output is the signed value plus
// 32768, so -16384 becomes 16384. Only samples past full scale are clamped.
TEST(ClipRendering, PeakIsTakenBeforeClampingAndSamplesConvertPerFormat) {
  struct Case {
    float sample;
    float f32;
    std::int16_t i16;
    std::uint16_t u16;
  } cases[] = {
      {1.5f, 1.0f, 32767, 65535},   {-1.5f, -1.0f, -32768, 0},      {0.5f, 0.5f, 16384, 49152},
      {-0.5f, -0.5f, -16384, 16384}, {0.0f, 0.0f, 0, 32768},        {1.5f / 32768, 1.5f / 32768, 1, 32769},
      {-1.5f / 32768, -1.5f / 32768, -1, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
      // A new rig for each format, so the peak read below comes from this single frame.
      RenderRig rig(test::unity_config(), 2, 48000, format);
      rig.push(load(test::constant_source(4, c.sample), {0, 4, 0, 0}));
      rig.push(command(K::Play));
      switch (format) {
        case SampleFormat::I16: EXPECT_EQ(rig.i16(1)[0], c.i16); break;
        case SampleFormat::U16: EXPECT_EQ(rig.u16(1)[0], c.u16); break;
        default: EXPECT_EQ(rig.f32(1)[0], c.f32); break;
      }
      // The peak keeps the overshoot: a sample of 1.5 goes out as 1.0 but is reported as 1.5.
      EXPECT_FLOAT_EQ(read_output_snapshot(*rig.status).peak, std::fabs(c.sample));
    }
  }
}

TEST(ClipRendering, NanSamplesStayNanInFloatBecomeZeroInIntegersAndLeaveThePeak) {
  const float nan = std::nanf("");
  for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
    RenderRig rig(test::unity_config(), 1, 48000, format);
    // Output frame 1 sits exactly on source frame 1, yet interpolation also reads frame 2, and NaN
    // times a weight of zero is still NaN.
    rig.push(load(test::make_source({0.25f, 0.25f, nan}, 48000, 1), {0, 3, 0, 0}));  // frame 1 meets the NaN
    rig.push(command(K::Play));
    switch (format) {
      case SampleFormat::I16: EXPECT_EQ(rig.i16(2)[1], 0); break;
      // Silence is mid-scale in the unsigned format, so a NaN has to become 32768 there and not 0.
      case SampleFormat::U16: EXPECT_EQ(rig.u16(2)[1], 32768); break;
      default: EXPECT_TRUE(std::isnan(rig.f32(2)[1])); break;
    }
    // The NaN neither replaces the peak nor resets it: frame 0 alone sets it to 0.25.
    EXPECT_EQ(read_output_snapshot(*rig.status).peak, 0.25f);
  }
}

TEST(ClipRendering, NextClipFrameCalledFrameByFrameRendersWhatTheBlockRenders) {
  std::vector<float> samples(2 * 400);
  // Steps through 101 levels from -1 to 1 in a scattered order, so that a wrong position, side or
  // interpolation weight shows up in the samples.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i * 37) % 101) / 50.0f - 1.0f;
  const auto source = test::make_source(std::move(samples), 44100, 2);
  struct Case {
    const char* name;
    Region region;
    bool looped;
    std::vector<EngineCommand> commands;
  } cases[] = {
      {"a loop wraps at OUT inside both fades", {10, 300, 60, 80}, true, {command(K::Play)}},
      {"the clip stops at OUT", {10, 300, 0, 30}, false, {command(K::Seek, 200), command(K::Play)}},
      {"a stop ramp ends and pauses", {0, 400, 0, 0}, false, {command(K::Play), command(K::Fade, 90)}},
      {"a seek beyond OUT finds the end at the first frame", {0, 400, 0, 0}, false,
       {command(K::Play), command(K::Seek, 999)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderRig block, frames;
    // Both rigs get the same commands; only the way the frames are pulled differs.
    for (RenderRig* rig : {&block, &frames}) {
      rig->push(load(source, c.region, c.looped));
      for (const EngineCommand& after : c.commands) rig->push(after);
    }
    const auto rendered = block.f32(300);
    frames.f32(0);  // applies the commands and renders nothing
    for (std::size_t k = 0; k < 300; ++k) {
      // Works on the voice directly, past the queue and the callback, so the output rate has to be
      // passed in.
      const auto [left, right] = next_clip_frame(frames.state->voice, 48000);
      // Compares bit patterns, not values: a difference in the last bit fails, and so does 0.0
      // against -0.0.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(left), std::bit_cast<std::uint32_t>(rendered[2 * k])) << k;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(right), std::bit_cast<std::uint32_t>(rendered[2 * k + 1])) << k;
    }
    // Equal samples are not enough, as the next block would start from this state.
    EXPECT_EQ(frames.state->voice.position, block.state->voice.position);
    EXPECT_EQ(frames.state->voice.playing, block.state->voice.playing);
  }
}

TEST(OutputCallback, AnEmptyBufferStillAppliesCommandsAndCounts) {
  RenderRig rig;
  rig.push(load(test::ramp_source(10), {0, 10, 0, 0}, false, 42));
  rig.push(command(K::Play));
  // With no frames to render, the Load and Play are still taken from the queue and published,
  // while the peak and the LTC sample count stay at zero.
  rig.f32(0);
  const auto snapshot = read_output_snapshot(*rig.status);
  EXPECT_EQ(snapshot.callbacks, 1u);
  EXPECT_EQ(snapshot.cueId, 42u);
  EXPECT_TRUE(snapshot.playing);
  EXPECT_EQ(snapshot.peak, 0.0f);
  EXPECT_EQ(rig.timecode->ltcSamples.load(), 0u);
  EXPECT_EQ(rig.status->pending.load(), 0u);
}

TEST(OutputCallback, DrainsAtMost128CommandsPerCall) {
  RenderRig rig;
  // The Load counts towards the limit: 1 + 127 Gains make exactly 128.
  rig.push(load(test::ramp_source(10), {0, 10, 0, 0}));
  for (int i = 0; i < 127; ++i) rig.push(command(K::Gain, 0, 0.5f));
  rig.f32(1);  // 128 taken
  EXPECT_EQ(rig.status->pending.load(), 0u);
  for (int i = 0; i < 128; ++i) rig.push(command(K::Gain, 0, 0.25f));
  // try_push yields a true value when the command was refused. This Play goes past rig.push, so it
  // is neither queued nor added to `pending`, which still reaches zero below.
  ASSERT_TRUE(rig.queue->try_push(command(K::Play))) << "the queue is full";
  rig.f32(1);
  EXPECT_EQ(rig.status->pending.load(), 0u);
  // Two more than a call can take: the last two wait for the next call.
  for (int i = 0; i < 128; ++i) rig.push(command(K::Gain, 0, 0.25f));
  // Has to run before the two Plays are pushed, since the queue has no room beyond 128.
  rig.f32(1);
  for (int i = 0; i < 2; ++i) rig.push(command(K::Play));
  EXPECT_EQ(rig.status->pending.load(), 2u);
  rig.f32(1);
  EXPECT_EQ(rig.status->pending.load(), 0u);
  EXPECT_TRUE(rig.state->voice.playing);
}

TEST(OutputCallback, PendingDropsBy128AndThenByTheRest) {
  RenderRig rig;
  for (int i = 0; i < 128; ++i) rig.push(command(K::Gain, 0, 0.5f));
  rig.f32(1);
  for (int i = 0; i < 128; ++i) rig.push(command(K::Gain, 0, 0.5f));
  // Fill again past a call's share: 128 in the queue plus 2 pending in the engine thread's hands.
  rig.status->pending.fetch_add(2);
  EXPECT_EQ(rig.status->pending.load(), 130u);
  // The callback subtracts the number it took and does not store zero: 130 - 128 leaves the 2 it
  // never saw.
  rig.f32(1);
  EXPECT_EQ(rig.status->pending.load(), 2u);
}

TEST(OutputCallback, ADeviceFaultStopsTheVoiceFromTheNextFrameOn) {
  RenderRig rig;
  rig.push(load(test::constant_source(100, 0.5f), {0, 100, 0, 0}));
  rig.push(command(K::Play));
  rig.f32(4);
  // Reaches the stream's error handler, which raises the fault flag that the callback looks at.
  rig.host.fail_outputs("the device associated with the stream is no longer available");
  EXPECT_TRUE(rig.timecode->fault.load());
  // Sent after the fault on purpose: Play must not bring the voice back while the flag is set.
  rig.push(command(K::Play));
  const auto block = rig.f32(4);
  EXPECT_THAT(rig.channel(block, 0), ElementsAreArray({0.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_FALSE(read_output_snapshot(*rig.status).playing);
}

TEST(OutputCallback, PublishesTheOutputTimecodeAndJumps) {
  RenderConfig config = test::unity_config();
  // This is the timecode at IN, so source frame 48000 reads 90000 and not one second later.
  config.offsetFrames = 90000;  // 01:00:00:00 at 25 fps
  config.rate = 1;
  RenderRig rig(config);
  rig.push(load(test::constant_source(96000, 0.1f), {48000, 96000, 0, 0}));
  rig.push(command(K::Play));
  rig.f32(480);  // 10 ms = a quarter of a 25 fps frame
  OutputTimecode tc = read_output_timecode(*rig.timecode);
  EXPECT_EQ(tc.frames, 90000u);
  // 90000 * 4 + 1: the quarter count has moved on while the frame count has not.
  EXPECT_EQ(tc.quarters, 360001u);
  EXPECT_TRUE(tc.rolling);
  EXPECT_EQ(tc.rate, 1u);
  EXPECT_EQ(tc.jump, 1u) << "Load counts a jump";
  // One timecode frame is 48000 / 25 = 1920 samples, so this lands three frames after IN, at
  // 90003.
  rig.push(command(K::Seek, 48000 + 1920 * 3));
  rig.push(command(K::Pause));
  rig.f32(16);
  tc = read_output_timecode(*rig.timecode);
  EXPECT_EQ(tc.frames, 90003u);
  EXPECT_FALSE(tc.rolling);
  // Only the Seek added to the count; neither the Play before it nor the Pause after it is a jump.
  EXPECT_EQ(tc.jump, 2u);
  rig.push(command(K::Fade, 0));
  rig.f32(1);
  EXPECT_EQ(read_output_timecode(*rig.timecode).jump, 2u) << "Fade 0 does not count a jump";
  rig.push(command(K::Stop));
  rig.f32(1);
  EXPECT_EQ(read_output_timecode(*rig.timecode).jump, 3u);
}

TEST(OutputCallback, LtcGoesOnItsChannelOnlyWhilePlaying) {
  RenderConfig config = test::unity_config();
  config.ltcOutput = true;
  config.ltcOutputChannel = 2;
  config.ltcLevel = 0.25f;
  RenderRig rig(config, 3);
  rig.push(load(test::constant_source(4800, 0.5f), {0, 4800, 0, 0}));
  auto block = rig.f32(64);
  EXPECT_THAT(rig.channel(block, 2), ::testing::Each(0.0f)) << "no LTC while paused";
  rig.push(command(K::Play));
  block = rig.f32(64);
  // The signal is a square wave, so each sample has the full level with one sign or the other.
  for (float v : rig.channel(block, 2)) EXPECT_EQ(std::fabs(v), 0.25f);
  EXPECT_EQ(rig.channel(block, 2)[0], -0.25f) << "every word starts low";
  EXPECT_THAT(rig.channel(block, 0), ::testing::Each(0.5f));
  // The paused block of 64 is not counted; LTC samples advance only while the clip plays.
  EXPECT_EQ(rig.timecode->ltcSamples.load(), 64u);
}

TEST(OutputCallback, TheLtcChannelWinsOverAProgrammeChannel) {
  RenderConfig config = test::unity_config();
  config.ltcOutput = true;
  config.ltcOutputChannel = 1;
  config.ltcLevel = 0.5f;
  RenderRig rig(config, 2);
  rig.push(load(test::constant_source(100, 0.1f), {0, 100, 0, 0}));
  rig.push(command(K::Play));
  const auto block = rig.f32(4);
  // LTC replaces the programme's 0.1 on this channel. A mix of the two would give 0.6 or -0.4.
  EXPECT_THAT(rig.channel(block, 1), ::testing::Each(::testing::AnyOf(0.5f, -0.5f)));
}

}  // namespace
}  // namespace lumetra
