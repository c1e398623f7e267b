// Golden digests of whole playback scripts: every sample the callback writes and every value it
// publishes, folded into one FNV-1a digest per script. The digests were taken from the frame-by-frame
// renderer; any change to the arithmetic of a frame, however small, changes them.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <variant>

#include "render/tests/render_rig.hpp"

namespace lumetra {
namespace {

using test::command;
using test::load;
using K = EngineCommandKind;

// Depends on order as well as content: the same values added in another sequence give another
// digest.
struct Digest {
  std::uint64_t value = 14695981039346656037ull;

  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // The unsigned product is meant to wrap around at 64 bits.
    for (std::size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 1099511628211ull;
  }
  // Hashes the value as it lies in memory, so changing a published field's width changes the
  // digest. Floats and doubles take the overloads below, which win over the template and come back
  // here with an integer bit pattern.
  template <class T>
  void add(T v) {
    bytes(&v, sizeof v);
  }
  // Any NaN counts as one value: only that it is NaN is fixed, not its payload.
  void add(float v) { add(std::isnan(v) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(v)); }
  // Because bits are hashed, 0.0 and -0.0 count as different results.
  void add(double v) { add(std::isnan(v) ? 0x7ff8000000000000ull : std::bit_cast<std::uint64_t>(v)); }
};

// A stereo or mono source of pseudo-random samples reaching past full scale, with one NaN at `nanFrame`.
std::shared_ptr<const DecodedSource> noise_source(std::size_t frames, std::uint32_t rate, std::uint16_t channels,
                                                  std::size_t nanFrame = SIZE_MAX) {
  std::vector<float> s(frames * channels);
  // A fixed start value, so each run produces the same samples; the digests depend on it.
  std::uint32_t x = 12345;
  for (float& v : s) {
    x = x * 1664525u + 1013904223u;
    // The top 24 bits minus 2^23 lie in -2^23 to 2^23 - 1, which a float holds exactly. Dividing
    // gives -1 up to just below 1, and the factor stretches that to 1.25, so clamping is
    // exercised.
    v = static_cast<float>(static_cast<std::int32_t>(x >> 8) - (1 << 23)) / static_cast<float>(1 << 23) * 1.25f;
  }
  // Only the first channel of that frame gets the NaN. The default of SIZE_MAX is never below
  // `frames`, so it adds none.
  if (nanFrame < frames) s[nanFrame * channels] = std::nanf("");
  return test::make_source(std::move(s), rate, channels);
}

struct Render {
  std::size_t frames;
};
// A buffer of `count` samples, which need not be whole frames.
struct RenderSamples {
  // With three channels, 7 samples are two whole frames and one sample over.
  std::size_t count;
};
// A step that reports a device fault to the stream.
struct Fail {};
using Step = std::variant<EngineCommand, Render, RenderSamples, Fail>;

// One playback scenario: how the rig is set up, the steps to run in order, and the digest they
// must produce.
struct Script {
  const char* name;
  std::uint64_t digest;
  RenderConfig config;
  std::uint16_t channels;
  std::uint32_t outputRate;
  SampleFormat format;
  std::vector<Step> steps;
};

void add_block(Digest& digest, const OfflineBlock& block) {
  std::visit(
      [&](const auto& samples) {
        // Each sample is hashed in the block's own type, so 16-bit blocks add two bytes per sample
        // and float blocks four.
        for (auto v : samples) digest.add(v);
      },
      block);
}

// Called after each buffer, so a wrong value in the middle of a script is caught even if later
// ones are right. The order of the adds is part of the digest and must stay as it is.
void add_published(Digest& digest, test::RenderRig& rig) {
  const OutputStatusSnapshot status = read_output_snapshot(*rig.status);
  digest.add(status.cueId);
  digest.add(status.frame);
  digest.add(status.peak);
  digest.add(status.playing);
  const OutputTimecode tc = read_output_timecode(*rig.timecode);
  digest.add(tc.quarters);
  digest.add(tc.frames);
  digest.add(tc.jump);
  digest.add(tc.rolling);
  digest.add(tc.startFrames);
  digest.add(rig.timecode->ltcSamples.load());
  // Not a published value but the voice's exact position, so a drift too small to change a sample
  // still shows.
  digest.add(rig.state->voice.position);
}

std::uint64_t run(const Script& script) {
  // A new rig for each script, so no voice or timecode state carries over from the one before.
  test::RenderRig rig(script.config, script.channels, script.outputRate, script.format);
  Digest digest;
  for (const Step& step : script.steps) {
    if (const auto* c = std::get_if<EngineCommand>(&step)) {
      // Only queued here: the command takes effect at the next Render or RenderSamples step, and
      // several in a row are applied together.
      rig.push(*c);
    } else if (const auto* r = std::get_if<Render>(&step)) {
      add_block(digest, *rig.host.render(r->frames));
      add_published(digest, rig);
    } else if (const auto* raw = std::get_if<RenderSamples>(&step)) {
      // Filled with a value beyond full scale, so a sample the callback fails to write, such as
      // one in an unfinished last frame, changes the digest.
      std::vector<float> buffer(raw->count, 9.0f);
      // Calls the float callback directly, past the host, which is asked for whole frames. A
      // script with this step must therefore use F32.
      render_output_f32(*rig.state, buffer);
      add_block(digest, buffer);
      add_published(digest, rig);
    } else {
      rig.host.fail_outputs("gone");
    }
  }
  return digest.value;
}

RenderConfig config_with(auto change) {
  RenderConfig config = test::unity_config();
  change(config);
  return config;
}

// Takes the steps by value and appends equal blocks, so that a script's opening commands are
// applied in the first of them.
std::vector<Step> blocks(std::vector<Step> steps, std::size_t count, std::size_t frames) {
  for (std::size_t i = 0; i < count; ++i) steps.push_back(Render{frames});
  return steps;
}

TEST(RenderGolden, EveryScriptRendersAndPublishesExactlyAsTheFrameByFrameRenderer) {
  // The NaN at frame 1500 lies inside the regions that the scripts using this source play.
  const auto stereo44 = noise_source(2400, 44100, 2, 1500);
  const auto stereo48 = noise_source(3000, 48000, 2);
  const auto mono24 = noise_source(1200, 24000, 1);
  const auto ltcOnTwo = config_with([](RenderConfig& c) {
    c.ltcOutput = true;
    c.ltcOutputChannel = 2;
    c.ltcLevel = 0.3f;
    c.volume = 0.8f;
  });
  // Both sides go to channel 0, so the programme is folded there and LTC has channel 1 to itself.
  const auto monoWithLtc30 = config_with([](RenderConfig& c) {
    c.musicLeft = 0;
    c.musicRight = 0;
    c.ltcOutput = true;
    c.ltcOutputChannel = 1;
    c.rate = 3;
    c.relativeToIn = false;
    c.offsetFrames = 90000;
  });
  const auto dropFrameLtcFirst = config_with([](RenderConfig& c) {
    c.ltcOutput = true;
    c.ltcOutputChannel = 0;
    c.rate = 2;
    c.musicLeft = 3;
    c.musicRight = 1;
    c.offsetFrames = 107892;
  });
  // Names the programme's first channel but does not turn LTC on, so the programme must still come
  // out there.
  const auto ltcOffOnZero = config_with([](RenderConfig& c) { c.ltcOutputChannel = 0; });
  // Lengths are picked so that events fall inside blocks. In the first script 12 * 256 = 3072
  // output frames advance 2822.4 source frames through a region of 2000, so the loop wraps once.
  // In the third, the 300-frame fade ends 44 frames into its second block of 256.
  const Script scripts[] = {
      {"a 44.1 kHz stereo loop inside both fades, LTC on a third channel, wrapping at OUT", 0x61e18d925df3044ull,
       ltcOnTwo, 3, 48000, SampleFormat::F32,
       blocks({load(stereo44, {100, 2100, 700, 900}, true), command(K::Play)}, 12, 256)},
      {"a fade-out that reaches OUT ends the clip inside a block", 0x9ac05849179770c1ull,
       test::unity_config(), 2, 48000, SampleFormat::F32,
       blocks({load(stereo48, {0, 1500, 0, 400}), command(K::Seek, 1000), command(K::Play)}, 3, 256)},
      {"gain changes and stop ramps across block boundaries, a paused ramp cancelled by Play", 0x8ec8d358c87e0f53ull,
       ltcOnTwo, 3, 48000, SampleFormat::F32,
       {load(stereo48, {200, 3000, 50, 50}), command(K::Gain, 0, 0.5f), command(K::Play), Render{100},
        command(K::Fade, 300), Render{256}, Render{256}, command(K::Play), command(K::Gain, 0, 0.9f), Render{128},
        command(K::Fade, 50), Render{20}, command(K::Pause), Render{64}, command(K::Play), Render{64},
        command(K::Fade, 1), Render{4}, command(K::Play), Render{1000}}},
      {"seeks while playing: inside, beyond OUT without loop, then with loop", 0x96a0f590fbf50a65ull,
       ltcOnTwo, 3, 48000, SampleFormat::F32,
       {load(stereo48, {500, 2500, 100, 100}), command(K::Play), Render{256}, command(K::Seek, 9000), Render{64},
        command(K::Play), Render{64}, command(K::Seek, 2400), Render{256}, load(stereo48, {500, 2500, 0, 0}, true, 2),
        command(K::Seek, 2490), command(K::Play), Render{256}, command(K::Seek, 9000), Render{64}, command(K::Stop),
        Render{32}, command(K::Fade, 0), Render{32}}},
      {"a mono 24 kHz source folded onto one channel of a 44.1 kHz device, LTC at 30 fps beside it", 0x16cc9d09f23f33full,
       monoWithLtc30, 2, 44100, SampleFormat::F32,
       blocks({load(mono24, {10, 1190, 300, 300}, true), command(K::Play)}, 10, 441)},
      {"29.97 drop-frame LTC on channel 0, programme on channels 3 and 1 of four, a device fault", 0xd23f280b8786f5ecull,
       dropFrameLtcFirst, 4, 48000, SampleFormat::F32,
       {load(stereo48, {0, 3000, 0, 0}), command(K::Play), Render{256}, Render{256}, Fail{}, command(K::Play),
        Render{256}}},
      {"16-bit devices clamp past full scale and turn the NaN into silence", 0x7f159928e213c0e8ull,
       test::unity_config(), 2, 48000, SampleFormat::I16,
       blocks({load(stereo44, {1200, 2400, 0, 0}), command(K::Play)}, 4, 256)},
      {"unsigned 16-bit, LTC channel beyond the device's channels", 0xd9134967186bb646ull,
       ltcOnTwo, 2, 48000, SampleFormat::U16,
       blocks({load(stereo44, {1200, 2400, 40, 40}), command(K::Play)}, 4, 256)},
      {"buffers that end inside a frame, with LTC", 0x60ad18e54f83ea1eull,
       ltcOnTwo, 3, 48000, SampleFormat::F32,
       {load(stereo48, {0, 3000, 10, 10}), command(K::Play), RenderSamples{7}, RenderSamples{770}, RenderSamples{1},
        RenderSamples{0}, command(K::Fade, 5), RenderSamples{20}}},
      {"LTC off with its channel on the programme's, paused then played", 0x4ebe6e25f8304d49ull,
       ltcOffOnZero, 2, 48000, SampleFormat::F32,
       {load(stereo48, {0, 3000, 0, 0}), Render{64}, command(K::Play), Render{256}, command(K::Pause), Render{64}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    const std::uint64_t digest = run(script);
    // Prints the digest in hex, the form used in the table. A mismatch shows only that something
    // in the script changed, not which buffer or value.
    EXPECT_EQ(digest, script.digest) << std::hex << "now 0x" << digest;
  }
}

}  // namespace
}  // namespace lumetra
