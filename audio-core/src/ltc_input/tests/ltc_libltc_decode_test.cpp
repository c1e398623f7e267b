// LTC encoded by libltc, an independent encoder, read back by our decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "ltc_input/ltc_capture.hpp"
#include "ltc_signal.hpp"
#include "timecode/rate_table.hpp"

namespace lumetra::test {
namespace {

struct Case {
  const char* name;
  std::uint8_t rate;
  std::uint32_t sampleRate;
  std::uint64_t first;
  double dBFS;
  float threshold;
};

constexpr std::uint64_t kLastMinuteOfHourOne = 3599;  // 00:59:59

// Each run crosses an hour, a minute with skipped drop-frame labels, or midnight.
const Case kCases[] = {
    {"f24_48k", kRate24, 48000, kLastMinuteOfHourOne * 24 + 10, -3.0, 0.02f},
    {"f24_44k1", kRate24, 44100, kLastMinuteOfHourOne * 24 + 10, -3.0, 0.02f},
    {"f25_48k", kRate25, 48000, kLastMinuteOfHourOne * 25 + 10, -3.0, 0.02f},
    {"f25_44k1_midnight", kRate25, 44100, 2160000 - 15, -3.0, 0.02f},
    {"f2997_48k_minute_one", kRate2997Drop, 48000, 1780, -3.0, 0.02f},
    {"f2997_44k1_ten_minutes", kRate2997Drop, 44100, 17982 - 20, -3.0, 0.02f},
    {"f30_48k", kRate30, 48000, kLastMinuteOfHourOne * 30 + 10, -3.0, 0.02f},
    {"f30_44k1", kRate30, 44100, kLastMinuteOfHourOne * 30 + 10, -3.0, 0.02f},
    {"f25_48k_low_level", kRate25, 48000, 1000, -30.0, 0.01f},
    {"f2997_44k1_low_level", kRate2997Drop, 44100, 1780, -30.0, 0.01f},
    {"f30_44k1_low_level", kRate30, 44100, 1000, -30.0, 0.01f},
};

class LibltcDecode : public testing::TestWithParam<Case> {};

TEST_P(LibltcDecode, every_word_decodes_in_order_with_its_address) {
  const Case& c = GetParam();
  constexpr std::size_t kFrames = 40;
  const std::vector<float> signal = libltc_signal(c.sampleRate, c.rate, c.first, kFrames, c.dBFS);
  const std::vector<DecodedWord> words = decode_all(signal, c.sampleRate, c.rate, c.threshold);
  // A word is complete at the first edge of the next one, so the last word stays open.
  EXPECT_EQ(addresses_of(words), addresses_from(c.first, kFrames - 1, c.rate));
}

INSTANTIATE_TEST_SUITE_P(Rates, LibltcDecode, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Signals that lose or never find lock on a decoder that keeps its period estimate: each must lock
// and then report every frame the encoder wrote, at the sample where the encoder ended it.
struct Condition {
  const char* name;
  std::uint8_t rate;
  std::uint64_t first;
  double dBFS;
  float threshold;
  double seconds;
  std::function<double(double)> speed;
  double noiseSeconds = 0.0;       // loud noise before the signal
  double removedFrom = 0.0;        // the signal is silent from here ...
  double removedTo = 0.0;          // ... to here (seconds into the signal)
};

std::function<double(double)> steady(double speed) {
  return [speed](double) { return speed; };
}

TEST(LibltcDecode, every_signal_condition_locks_and_reports_the_encoders_addresses) {
  constexpr std::uint32_t kSampleRate = 48000;
  // A word is reported at the first level change after its last bit: within a quarter of a
  // millisecond of the encoder's frame end, the rise time of libltc's filtered edges included.
  constexpr std::int64_t kBoundSamples = 12;
  const Condition conditions[] = {
      {"24 fps at -18 dBFS", kRate24, 3599 * 24 + 10, -18.0, 0.02f, 2.0, steady(1.0)},
      {"25 fps at -18 dBFS", kRate25, 3599 * 25 + 10, -18.0, 0.02f, 2.0, steady(1.0)},
      {"29.97 drop-frame at -18 dBFS", kRate2997Drop, 1780, -18.0, 0.02f, 2.0, steady(1.0)},
      {"30 fps at -18 dBFS", kRate30, 3599 * 30 + 10, -18.0, 0.02f, 2.0, steady(1.0)},
      {"-36 dBFS with threshold 0.005", kRate25, 1000, -36.0, 0.005f, 2.0, steady(1.0)},
      {"-42 dBFS with threshold 0.003", kRate25, 1000, -42.0, 0.003f, 2.0, steady(1.0)},
      {"speed 0.9", kRate25, 1000, -18.0, 0.02f, 3.0, steady(0.9)},
      {"speed 1.1", kRate25, 1000, -18.0, 0.02f, 3.0, steady(1.1)},
      {"run-up from standstill over 2 s", kRate25, 1000, -18.0, 0.02f, 4.0,
       [](double t) { return std::min(t / 2.0, 1.0); }},
      {"0.7x, then 1.0x", kRate25, 1000, -18.0, 0.02f, 4.0, [](double t) { return t < 2.0 ? 0.7 : 1.0; }},
      {"5 s of noise before the signal", kRate25, 1000, -18.0, 0.02f, 2.0, steady(1.0), 5.0},
      {"signal removed and restored", kRate25, 1000, -18.0, 0.02f, 4.0, steady(1.0), 0.0, 1.0, 2.0},
  };
  for (const Condition& c : conditions) {
    SCOPED_TRACE(c.name);
    const VaryingLtc ltc = libltc_varying(kSampleRate, c.rate, c.first, c.seconds, c.dBFS, c.speed);
    std::mt19937 random(20261219);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> signal(static_cast<std::size_t>(c.noiseSeconds * kSampleRate));
    for (float& x : signal) x = noise(random);
    const std::size_t offset = signal.size();
    signal.insert(signal.end(), ltc.samples.begin(), ltc.samples.end());
    for (std::size_t i = static_cast<std::size_t>(c.removedFrom * kSampleRate);
         i < static_cast<std::size_t>(c.removedTo * kSampleRate); ++i) {
      signal[offset + i] = 0.0f;
    }

    const std::vector<DecodedWord> words = decode_all(signal, kSampleRate, c.rate, c.threshold);
    for (const DecodedWord& w : words) {
      ASSERT_GE(w.sample, offset) << "a word out of the noise";
      const auto end = std::lower_bound(ltc.frameEnds.begin(), ltc.frameEnds.end(), w.sample - offset - kBoundSamples);
      ASSERT_NE(end, ltc.frameEnds.end());
      EXPECT_LE(static_cast<std::int64_t>(w.sample - offset) - static_cast<std::int64_t>(*end), kBoundSamples)
          << "word at sample " << w.sample;
      EXPECT_EQ(w.address, frames_to_address(c.first + (end - ltc.frameEnds.begin()), c.rate))
          << "word at sample " << w.sample;
    }
    // Locked: every frame that ends in the last second is reported.
    const std::uint64_t lastSecond = ltc.samples.size() - kSampleRate;
    const auto expected = std::count_if(ltc.frameEnds.begin(), ltc.frameEnds.end(), [&](std::uint64_t e) {
      return e >= lastSecond && e + kBoundSamples < ltc.samples.size();
    });
    const auto reported = std::count_if(words.begin(), words.end(), [&](const DecodedWord& w) {
      return w.sample - offset >= lastSecond + kBoundSamples && w.sample - offset + kBoundSamples < ltc.samples.size();
    });
    EXPECT_GE(reported + 1, expected);
    EXPECT_GE(expected, 20);
  }
}

TEST(LibltcDecode, golden_sample_offsets_at_25fps_48k) {
  // libltc writes 1920 samples per frame; each word completes at the first sample of the next.
  const std::vector<float> signal = libltc_signal(48000, kRate25, 90000, 4, -3.0);
  const std::vector<DecodedWord> words = decode_all(signal, 48000, kRate25, 0.02f);
  const std::vector<DecodedWord> golden = {
      {1920, {kRate25, 1, 0, 0, 0}},
      {3840, {kRate25, 1, 0, 0, 1}},
      {5760, {kRate25, 1, 0, 0, 2}},
  };
  EXPECT_EQ(words, golden);
}

// Sample formats reach the decoder through the capture callbacks with LTC on the second of two
// channels and a loud tone on the first.
template <class Sample>
std::vector<Sample> interleave(const std::vector<float>& ltc, Sample (*convert)(float)) {
  std::vector<Sample> out;
  for (std::size_t i = 0; i < ltc.size(); ++i) {
    out.push_back(convert(i % 2 == 0 ? 0.9f : -0.9f));
    out.push_back(convert(ltc[i]));
  }
  return out;
}

float as_f32(float x) { return x; }
std::int16_t as_i16(float x) { return static_cast<std::int16_t>(x * 32767.0f); }
std::uint16_t as_u16(float x) { return static_cast<std::uint16_t>(x * 32767.0f + 32768.0f); }

TEST(LtcCapture, every_sample_type_publishes_each_word_into_the_ltc_slot) {
  const std::vector<float> ltc = libltc_signal(48000, kRate30, 108000, 11, -6.0);
  for (int type = 0; type < 3; ++type) {
    SCOPED_TRACE(type);
    auto timecode = std::make_shared<SharedTimecode>(std::chrono::steady_clock::now());
    LtcCaptureState state{.channels = 2, .channel = 1, .sampleRate = 48000, .timecode = timecode,
                          .decoder = make_ltc_decoder(48000, kRate30, 0.02f)};
    // Handed over in device-sized blocks, as a capture thread would.
    constexpr std::size_t kBlock = 2 * 256;
    auto feed = [&](const auto& all, auto capture) {
      using Sample = typename std::decay_t<decltype(all)>::value_type;
      for (std::size_t at = 0; at < all.size(); at += kBlock) {
        capture(state, std::span<const Sample>(all.data() + at, std::min(kBlock, all.size() - at)));
      }
    };
    if (type == 0) feed(interleave(ltc, as_f32), capture_ltc_f32);
    if (type == 1) feed(interleave(ltc, as_i16), capture_ltc_i16);
    if (type == 2) feed(interleave(ltc, as_u16), capture_ltc_u16);

    const TimecodeInputReading slot = read_timecode_slot(timecode->ltc);
    EXPECT_EQ(slot.messages, 10u);
    EXPECT_EQ(slot.frames, 108009u);  // 01:00:00:09 at 30 fps
    EXPECT_EQ(slot.rate, kRate30);
    EXPECT_TRUE(slot.rolling);
    EXPECT_GE(slot.timestamp, 1u);
    EXPECT_EQ(timecode->inputSamples.load(), ltc.size());
  }
}

TEST(LtcCapture, a_word_is_stamped_at_the_sample_that_ended_it_not_at_the_call) {
  // Words end at samples 1919 and 3839 of a 4800-sample buffer. A buffer ends just before its call
  // (the last word 960 samples, 20 ms, before the call), or on a host whose inputs and outputs share
  // one cycle it begins at its call (the last word 3839 samples after it).
  const std::vector<float> ltc = libltc_signal(48000, kRate25, 90000, 3, -6.0);
  const struct {
    bool startsAtCallback;
    std::int64_t offsetNs;
  } cases[] = {{false, -20'000'000}, {true, 3839 * 1'000'000'000LL / 48000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startsAtCallback ? "buffer begins at the call" : "buffer ends at the call");
    auto timecode = std::make_shared<SharedTimecode>(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    LtcCaptureState state{.channels = 1, .channel = 0, .sampleRate = 48000,
                          .bufferStartsAtCallback = c.startsAtCallback, .timecode = timecode,
                          .decoder = make_ltc_decoder(48000, kRate25, 0.02f)};
    const std::uint64_t before = timecode_now(*timecode);
    capture_ltc_f32(state, std::span<const float>(ltc.data(), 4800));
    const std::uint64_t after = timecode_now(*timecode);
    const TimecodeInputReading slot = read_timecode_slot(timecode->ltc);
    ASSERT_EQ(slot.messages, 2u);
    EXPECT_EQ(slot.frames, 90001u);
    EXPECT_GE(static_cast<std::int64_t>(slot.timestamp), static_cast<std::int64_t>(before) + c.offsetNs);
    EXPECT_LE(static_cast<std::int64_t>(slot.timestamp), static_cast<std::int64_t>(after) + c.offsetNs);
  }
}

}  // namespace
}  // namespace lumetra::test
