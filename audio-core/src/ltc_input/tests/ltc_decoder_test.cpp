// The decoder against our own generator and against hand-made words.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "ltc/ltc_frame_cache.hpp"
#include "ltc_signal.hpp"
#include "timecode/rate_table.hpp"

namespace lumetra::test {
namespace {

using Word = std::array<std::uint8_t, 80>;

// Biphase mark with a whole number of samples per half bit, level +-0.5, continuing from `level`.
void append_biphase(std::vector<float>& out, const Word& word, int samplesPerHalfBit, float& level) {
  // Every bit begins with a level change and a one adds a second change at its middle. The
  // caller's level is updated in place, so the next word continues the alternation and its first
  // edge is real. With 12 samples per half bit a word is 80 * 24 = 1920 samples, one frame at 25
  // fps and 48 kHz.
  for (std::uint8_t bit : word) {
    level = -level;
    out.insert(out.end(), samplesPerHalfBit, level);
    if (bit) level = -level;
    out.insert(out.end(), samplesPerHalfBit, level);
  }
}

// Clears the correction bit first so that it counts as a zero itself. If 51 zeros are then found,
// setting the bit leaves 50; if 50 are found, it stays zero.
void set_even_zeros(Word& word, int correctionBit) {
  word[correctionBit] = 0;
  if (std::count(word.begin(), word.end(), std::uint8_t{0}) % 2 == 1) word[correctionBit] = 1;
}

TEST(LtcDecoder, our_generator_decodes_at_every_rate_and_both_sample_rates) {
  for (std::uint32_t sampleRate : {44100u, 48000u}) {
    for (std::uint8_t rate : {kRate24, kRate25, kRate2997Drop, kRate30}) {
      SCOPED_TRACE(std::to_string(sampleRate) + " " + rate_name(rate));
      // Starts shortly before a carry into the larger fields: at 25 fps this is 00:59:59:20, five
      // frames before the hour. The drop-frame run starts ten frames before the ten-minute mark,
      // where no labels are skipped.
      const std::uint64_t first = rate == kRate2997Drop ? 17982 - 10 : 3599 * rate_nominal_fps(rate) + 20;
      const std::vector<float> signal = generator_signal(sampleRate, rate, first, 30, 0.2f);
      const std::vector<DecodedWord> words = decode_all(signal, sampleRate, rate, 0.02f);
      // 30 words go in and 29 come out, because the last one has no following edge to complete it.
      EXPECT_EQ(addresses_of(words), addresses_from(first, 29, rate));
    }
  }
}

TEST(LtcDecoder, golden_sample_offsets_of_the_generator_at_25fps_48k) {
  // 12 samples per half bit; each word completes with the first edge of the next, 1920 samples on.
  const std::vector<float> signal = generator_signal(48000, kRate25, 89999, 4, 0.2f);
  const std::vector<DecodedWord> golden = {
      {1920, {kRate25, 0, 59, 59, 24}},
      {3840, {kRate25, 1, 0, 0, 0}},
      {5760, {kRate25, 1, 0, 0, 1}},
  };
  EXPECT_EQ(decode_all(signal, 48000, kRate25, 0.02f), golden);
}

TEST(LtcDecoder, inverted_polarity_decodes_the_same_words) {
  std::vector<float> signal = generator_signal(48000, kRate25, 500, 12, 0.2f);
  const std::vector<DecodedWord> upright = decode_all(signal, 48000, kRate25, 0.02f);
  for (float& s : signal) s = -s;
  EXPECT_EQ(decode_all(signal, 48000, kRate25, 0.02f), upright);
  // Guards against two empty results comparing equal: 12 words are generated and the last stays
  // open.
  EXPECT_EQ(upright.size(), 11u);
}

TEST(LtcDecoder, rate_of_published_words_follows_the_drop_frame_flag_and_the_configuration) {
  // 30 fps arriving while 25 is configured: bits lock, labels 25..29 are refused, rate stays 25.
  const std::vector<float> at30 = generator_signal(48000, kRate30, 108000, 61, 0.2f);
  // The 60 completed words cover two seconds, so 50 labels survive and the ten numbered 25 to 29
  // are left out. The survivors are rebuilt with the configured rate because the decoder tags them
  // with it.
  std::vector<TimecodeAddress> expected;
  for (const TimecodeAddress& a : addresses_from(108000, 60, kRate30)) {
    if (a.frames < 25) expected.push_back({kRate25, a.hours, a.minutes, a.seconds, a.frames});
  }
  EXPECT_EQ(addresses_of(decode_all(at30, 48000, kRate25, 0.02f)), expected);

  // Drop-frame words while 30 is configured carry rate 2.
  const std::vector<float> drop = generator_signal(48000, kRate2997Drop, 1790, 21, 0.2f);
  // Frame 1790 is 00:00:59;20, so the run also passes the skipped labels: frame 1800 reads
  // 00:01:00;02.
  EXPECT_EQ(addresses_of(decode_all(drop, 48000, kRate30, 0.02f)), addresses_from(1790, 20, kRate2997Drop));

  // Words without the flag while drop-frame is configured are refused.
  EXPECT_TRUE(decode_all(at30, 48000, kRate2997Drop, 0.02f).empty());
}

TEST(LtcDecoder, a_sample_exactly_at_the_threshold_keeps_the_level) {
  LtcDecoder decoder = make_ltc_decoder(48000, kRate25, 0.125f);
  push_ltc_sample(decoder, 0.5f);
  EXPECT_EQ(decoder.lastSign, 1);
  EXPECT_EQ(decoder.lastTransition, 1u);
  // Samples 2 and 3 sit exactly on either threshold and must not count as a crossing, though they
  // still advance the sample counter. That is why the crossing at -0.126 is recorded at sample 4.
  push_ltc_sample(decoder, -0.125f);
  push_ltc_sample(decoder, 0.125f);
  EXPECT_EQ(decoder.lastSign, 1);
  EXPECT_EQ(decoder.lastTransition, 1u);
  push_ltc_sample(decoder, -0.126f);
  EXPECT_EQ(decoder.lastSign, -1);
  EXPECT_EQ(decoder.lastTransition, 4u);
  EXPECT_EQ(decoder.sampleCounter, 4u);
}

TEST(LtcDecoder, a_dropout_or_a_glitch_loses_bit_lock_and_only_the_word_it_hit) {
  const std::vector<float> clean = generator_signal(48000, kRate25, 0, 10, 0.2f);
  struct Damage {
    const char* name;
    std::size_t from;
    std::size_t length;
    float value;
  };
  const Damage damages[] = {
      {"dropout of 100 samples in word 3", 3 * 1920 + 500, 100, 0.0f},
      {"one-sample glitch in word 5", 5 * 1920 + 12 * 40 + 5, 1, 0.0f},  // sign flipped below
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::vector<float> signal = clean;
    // A length of one selects the sign flip, which puts two false edges inside a half bit; longer
    // damage overwrites the samples with the given value. The glitch lands at sample 10085, five
    // samples into bit 20 of word 5.
    for (std::size_t i = d.from; i < d.from + d.length; ++i) signal[i] = d.length == 1 ? -signal[i] : d.value;
    const std::size_t hit = d.from / 1920;

    LtcDecoder decoder = make_ltc_decoder(48000, kRate25, 0.02f);
    std::vector<TimecodeAddress> got;
    bool lockLost = false;
    for (std::size_t i = 0; i < signal.size(); ++i) {
      if (auto word = push_ltc_sample(decoder, signal[i])) got.push_back(*word);
      // The bit count has to be seen at zero between the start of the damage and 30 samples after
      // its end, a margin longer than one 24-sample bit.
      if (i >= d.from && i < d.from + d.length + 30 && decoder.bitCount == 0) lockLost = true;
    }
    EXPECT_TRUE(lockLost);
    std::vector<TimecodeAddress> expected = addresses_from(0, 9, kRate25);
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(hit));
    EXPECT_EQ(got, expected);
  }
}

// Each fault is applied to the second of four words, so the words around it show that the decoder
// refuses the bad one and locks again straight away. Fields are stored lowest bit first: for hours
// 24, bit 50 adds 4 and bit 57 adds 20.
TEST(LtcDecoder, a_word_failing_any_check_is_refused_between_good_ones) {
  struct Fault {
    const char* name;
    void (*apply)(Word&);
    bool fixParity;
  };
  const Fault faults[] = {
      {"sync word damaged", [](Word& w) { w[70] = 0; }, true},
      {"odd number of zero bits", [](Word& w) { w[4] ^= 1; }, false},
      {"frame units 10", [](Word& w) { w[1] = 1, w[3] = 1; }, true},
      {"seconds units 12", [](Word& w) { w[18] = 1, w[19] = 1; }, true},
      {"minutes units 10", [](Word& w) { w[33] = 1, w[35] = 1; }, true},
      {"hours units 11", [](Word& w) { w[48] = 1, w[49] = 1, w[51] = 1; }, true},
      {"hours 24", [](Word& w) { w[50] = 1, w[57] = 1; }, true},
      {"minutes 60", [](Word& w) { w[41] = 1, w[42] = 1; }, true},
      {"seconds 60", [](Word& w) { w[25] = 1, w[26] = 1; }, true},
      {"frame 25 at 25 fps", [](Word& w) { w[0] = 1, w[2] = 1, w[9] = 1; }, true},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    std::vector<float> signal;
    float level = 0.5f;
    for (std::uint64_t count = 0; count < 4; ++count) {
      Word word = build_ltc_word(count, kRate25);
      if (count == 1) {
        f.apply(word);
        // Restores the even zero count through bit 59, the correction bit at 25 fps, so the word
        // is refused for the fault under test and not for its parity. The parity case skips this
        // step.
        if (f.fixParity) set_even_zeros(word, 59);
      }
      append_biphase(signal, word, 12, level);
    }
    signal.push_back(-level);  // the edge that completes the last word
    const std::vector<TimecodeAddress> expected = {frames_to_address(0, kRate25), frames_to_address(2, kRate25),
                                                   frames_to_address(3, kRate25)};
    EXPECT_EQ(addresses_of(decode_all(signal, 48000, kRate25, 0.02f)), expected);
  }
}

TEST(LtcDecoder, skipped_drop_frame_labels_are_refused) {
  // 00:01:00;00 and ;01 do not exist; 00:01:00;02 does.
  std::vector<float> signal;
  float level = 0.5f;
  for (std::uint8_t frame : {0, 1, 2}) {
    // Frame 1800 supplies every field except the frame units, which the two lines below overwrite
    // with 0, 1 and 2. Drop-frame words keep their correction bit at 27, not 59. Ten samples per
    // half bit give 1600 samples a word, close to the true 1601.6.
    Word word = build_ltc_word(1800, kRate2997Drop);  // 00:01:00;02
    word[1] = frame >> 1;
    word[0] = frame & 1;
    set_even_zeros(word, 27);
    append_biphase(signal, word, 10, level);
  }
  signal.push_back(-level);
  const std::vector<TimecodeAddress> expected = {{kRate2997Drop, 0, 1, 0, 2}};
  EXPECT_EQ(addresses_of(decode_all(signal, 48000, kRate2997Drop, 0.02f)), expected);
}

TEST(LtcDecoder, noise_and_damaged_signals_only_ever_give_real_addresses) {
  // The fixed seed repeats the same noise on each run. The rates share one random sequence, so
  // changing their order changes the noise each one gets.
  std::mt19937 random(20261218);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (std::uint8_t rate : {kRate24, kRate25, kRate2997Drop, kRate30}) {
    SCOPED_TRACE(rate_name(rate));
    std::vector<float> signal = generator_signal(48000, rate, 1000, 200, 0.2f);
    // Noise everywhere, and every 5000 samples a burst of random levels.
    for (std::size_t i = 0; i < signal.size(); ++i) {
      signal[i] += noise(random);
      if (i % 5000 < 20 && random() % 3 == 0) signal[i] = noise(random) * 10;
    }
    // Damaged words are refused, never read as some other address.
    const std::vector<TimecodeAddress> real = addresses_from(1000, 200, rate);
    auto next = real.begin();
    const std::vector<DecodedWord> words = decode_all(signal, 48000, rate, 0.02f);
    for (const DecodedWord& word : words) {
      // The search resumes at the previous match, so a decoded address must be one that was sent
      // and may not go backwards. Gaps are allowed, since damaged words are dropped.
      next = std::find(next, real.end(), word.address);
      ASSERT_NE(next, real.end()) << int(word.address.frames);
    }
    // Keeps the test from passing on a decoder that refuses everything. At 24 fps the 200 words
    // span 400000 samples and meet 80 bursts, so the bound leaves room for spoiled words.
    EXPECT_GT(words.size(), 100u);
  }
}

}  // namespace
}  // namespace lumetra::test
