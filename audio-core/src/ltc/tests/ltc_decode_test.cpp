// Several minutes of LTC rendered by the real output callback on the offline host, decoded by
// libltc: every word must arrive, in order, with the expected address and sample offset.

#include <gtest/gtest.h>
#include <ltc.h>

#include <memory>

#include "render/tests/render_rig.hpp"
#include "timecode/rate_table.hpp"
#include "timecode/timecode_address.hpp"

namespace lumetra {
namespace {

struct DecoderDeleter {
  void operator()(LTCDecoder* d) const { ltc_decoder_free(d); }
};

struct RateCase {
  std::uint8_t rate;
  TimecodeAddress start;
  const char* why;
};

TEST(LtcGenerator, LibltcDecodesEveryFrameOfThreeMinutesAtEachRate) {
  constexpr std::uint32_t kOutputRate = 48000;
  constexpr std::uint32_t kClipRate = 1000;
  constexpr std::size_t kBlock = 256;
  constexpr std::size_t kSeconds = 180;
  const RateCase cases[] = {
      {kRate24, {kRate24, 23, 58, 30, 0}, "crosses midnight"},
      {kRate25, {kRate25, 0, 9, 30, 0}, "crosses ten minutes"},
      {kRate2997Drop, {kRate2997Drop, 0, 9, 30, 0}, "crosses 00:10 (kept labels) and 00:11, 00:12 (dropped ones)"},
      {kRate30, {kRate30, 1, 59, 30, 0}, "crosses an hour"},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.why);
    RenderConfig config = test::unity_config();
    config.rate = c.rate;
    config.offsetFrames = address_to_frames(c.start);
    config.ltcOutput = true;
    config.ltcOutputChannel = 2;
    config.ltcLevel = 0.5f;
    test::RenderRig rig(config, 3, kOutputRate);
    rig.push(test::load(test::constant_source((kSeconds + 1) * kClipRate, 0.0f, kClipRate),
                        {0, (kSeconds + 1) * kClipRate, 0, 0}));
    rig.push(test::command(EngineCommandKind::Play));

    const double fps = rate_fps(c.rate);
    const double cell = kOutputRate / fps / 160;
    std::unique_ptr<LTCDecoder, DecoderDeleter> decoder(ltc_decoder_create(static_cast<int>(kOutputRate / fps), 64));
    std::vector<float> ltc(kBlock);
    std::uint64_t expected = config.offsetFrames;
    std::uint64_t words = 0;
    ltc_off_t first_end = 0;
    for (std::size_t offset = 0; offset < kSeconds * kOutputRate; offset += kBlock) {
      const auto block = rig.f32(kBlock);
      for (std::size_t i = 0; i < kBlock; ++i) ltc[i] = block[i * 3 + 2];
      ltc_decoder_write_float(decoder.get(), ltc.data(), kBlock, static_cast<ltc_off_t>(offset));
      LTCFrameExt frame;
      while (ltc_decoder_read(decoder.get(), &frame)) {
        SMPTETimecode time;
        ltc_frame_to_time(&time, &frame.ltc, 0);
        const TimecodeAddress want = frames_to_address(expected, c.rate);
        ASSERT_EQ((TimecodeAddress{c.rate, time.hours, time.mins, time.secs, time.frame}), want)
            << "word " << words << " expected " << format_timecode_address(expected, c.rate);
        ASSERT_EQ(frame.ltc.dfbit, c.rate == kRate2997Drop ? 1u : 0u);
        ASSERT_FALSE(frame.reverse);
        // libltc only estimates where a word began and ended (to a few samples); the ends must stay within
        // one biphase cell of an even grid, so the code neither drifts nor slips.
        if (words == 0) first_end = frame.off_end;
        const double end = static_cast<double>(words) * kOutputRate / fps;
        ASSERT_NEAR(static_cast<double>(frame.off_end - first_end), end, cell) << "word " << words;
        ++expected;
        ++words;
      }
    }
    // The last word may still be under way when the render stops.
    EXPECT_GE(words, static_cast<std::uint64_t>(kSeconds * fps) - 1);
    EXPECT_EQ(rig.timecode->ltcSamples.load(), kSeconds * kOutputRate);
  }
}

}  // namespace
}  // namespace lumetra
