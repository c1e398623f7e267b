/*
 * Makes LTC audio for decoder tests, either with libltc's encoder or from the program's own level
 * function, and turns audio back into addresses. Both libltc paths share one setup and then repeat
 * the same order: encode, copy the encoder's buffer out, step the timecode. Decoding runs the
 * samples through a fresh decoder and notes where each word completed. The addresses of those
 * words can then be compared with a sequence computed directly from frame counts.
 */
#include "ltc_signal.hpp"

#include <ltc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "ltc/ltc_frame_cache.hpp"
#include "timecode/rate_table.hpp"

namespace lumetra::test {

namespace {

// Every rate other than kRate25 and kRate24 falls through to the 525/60 standard.
LTC_TV_STANDARD standard_of(std::uint8_t rate) {
  if (rate == kRate25) return LTC_TV_625_50;
  if (rate == kRate24) return LTC_TV_FILM_24;
  return LTC_TV_525_60;
}

using Encoder = std::unique_ptr<LTCEncoder, void (*)(LTCEncoder*)>;

// libltc's encoder for `rate`, set to start at count `first`.
Encoder encoder_from(std::uint32_t sampleRate, std::uint8_t rate, std::uint64_t first) {
  Encoder encoder(ltc_encoder_create(sampleRate, rate_fps(rate), standard_of(rate), 0), ltc_encoder_free);
  if (!encoder) throw std::runtime_error("libltc encoder");
  const TimecodeAddress start = frames_to_address(first, rate);
  SMPTETimecode tc{};
  tc.timezone[0] = '+';
  tc.hours = start.hours;
  tc.mins = start.minutes;
  tc.secs = start.seconds;
  tc.frame = start.frames;
  ltc_encoder_set_timecode(encoder.get(), &tc);
  return encoder;
}

}  // namespace

std::vector<float> libltc_signal(std::uint32_t sampleRate, std::uint8_t rate, std::uint64_t first,
                                 std::size_t frames, double dBFS) {
  const Encoder encoder = encoder_from(sampleRate, rate, first);
  ltc_encoder_set_volume(encoder.get(), dBFS);

  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i) {
    ltc_encoder_encode_frame(encoder.get());
    ltcsnd_sample_t* buffer = nullptr;
    const int count = ltc_encoder_get_bufferptr(encoder.get(), &buffer, 1);
    // libltc's samples are unsigned bytes centred on 128, so 0 becomes -1.0, 128 becomes 0.0 and
    // 255 becomes about 0.992.
    for (int k = 0; k < count; ++k) out.push_back((static_cast<float>(buffer[k]) - 128.0f) / 128.0f);
    // Stepping after the encode makes the first frame carry `first` itself.
    ltc_encoder_inc_timecode(encoder.get());
  }
  return out;
}

VaryingLtc libltc_varying(std::uint32_t sampleRate, std::uint8_t rate, std::uint64_t first, double seconds,
                          double dBFS, const std::function<double(double)>& speed) {
  // Lower limit for the speed handed to libltc, so a callback that returns zero or less still
  // gives a positive speed. It also sizes the encoder's buffer: at 48000 Hz, 48000 / 0.02 asks for
  // the room of a 2400000 Hz signal.
  constexpr double kSlowest = 0.02;
  const Encoder encoder = encoder_from(sampleRate, rate, first);
  ltc_encoder_set_buffersize(encoder.get(), sampleRate / kSlowest, rate_fps(rate));
  // libltc writes 8-bit samples, a level of one step at -42 dBFS: quieter signals are encoded at
  // -18 dBFS and scaled down here.
  constexpr double kEncoded = -18.0;
  ltc_encoder_set_volume(encoder.get(), std::max(dBFS, kEncoded));
  // At -60 dBFS the encoder runs at -18 and the scale is 10^(-42/20), about 0.0079. At -10 dBFS
  // the encoder runs at -10 and the scale is 1.
  const auto scale = static_cast<float>(std::pow(10.0, (std::min(dBFS, kEncoded) - kEncoded) / 20.0));

  VaryingLtc out;
  const auto total = static_cast<std::size_t>(seconds * sampleRate);
  // The length is checked between frames only, so the last frame is always whole and the result
  // may run past `total`.
  while (out.samples.size() < total) {
    for (int byte = 0; byte < 10; ++byte) {
      // Time is read off the samples already written, so the speed curve follows the output signal
      // and not the nominal frame count.
      const double now = static_cast<double>(out.samples.size()) / sampleRate;
      ltc_encoder_encode_byte(encoder.get(), byte, std::max(speed(now), kSlowest));
      ltcsnd_sample_t* buffer = nullptr;
      // The flush argument of 1 empties the buffer for the next byte; without it, earlier samples
      // would be returned again.
      const int count = ltc_encoder_get_bufferptr(encoder.get(), &buffer, 1);
      for (int k = 0; k < count; ++k) {
        out.samples.push_back(scale * (static_cast<float>(buffer[k]) - 128.0f) / 128.0f);
      }
    }
    out.frameEnds.push_back(out.samples.size());
    ltc_encoder_inc_timecode(encoder.get());
  }
  return out;
}

std::vector<float> generator_signal(std::uint32_t sampleRate, std::uint8_t rate, std::uint64_t first,
                                    std::size_t frames, float level) {
  LtcFrameCache cache;
  const double fps = rate_fps(rate);
  // 50 frames at 25 fps and 48000 Hz give 96000 samples; a fractional sample at the end is
  // dropped.
  const auto total = static_cast<std::size_t>(static_cast<double>(frames) / fps * sampleRate);
  std::vector<float> out(total);
  for (std::size_t i = 0; i < total; ++i) {
    // The position is a fractional frame count: at 25 fps and 48000 Hz, sample 960 lies at first +
    // 0.5. One cache serves the whole run.
    out[i] = level * ltc_level_at(cache, static_cast<double>(first) + i * fps / sampleRate, rate);
  }
  return out;
}

std::vector<DecodedWord> decode_all(const std::vector<float>& samples, std::uint32_t sampleRate,
                                    std::uint8_t rate, float threshold) {
  LtcDecoder decoder = make_ltc_decoder(sampleRate, rate, threshold);
  std::vector<DecodedWord> words;
  // One decoder sees all samples in order, since a word builds up over many of them; `i` is
  // therefore the sample that completed the word.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (auto word = push_ltc_sample(decoder, samples[i])) words.push_back({i, *word});
  }
  return words;
}

std::vector<TimecodeAddress> addresses_from(std::uint64_t first, std::size_t count, std::uint8_t rate) {
  std::vector<TimecodeAddress> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(frames_to_address(first + i, rate));
  return out;
}

std::vector<TimecodeAddress> addresses_of(const std::vector<DecodedWord>& words) {
  std::vector<TimecodeAddress> out;
  for (const DecodedWord& w : words) out.push_back(w.address);
  return out;
}

}  // namespace lumetra::test
