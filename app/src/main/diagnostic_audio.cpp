/*
 * Builds the route test tones in memory and registers each as an ordinary source, so they get ids
 * and records as imported audio does.
 */
#include "main/diagnostic_audio.hpp"

#include <algorithm>
#include <cmath>

namespace lumetra {
namespace {

constexpr float kToneFrequencies[] = {440.0f, 554.37f, 659.25f};
constexpr std::uint32_t kToneRate = 48000;

}  // namespace

std::vector<float> synthesize_route_tone(float frequency) {
  std::vector<float> samples(kRouteToneFrames * 2);
  for (std::size_t i = 0; i < kRouteToneFrames; ++i) {
    const float t = static_cast<float>(i) / 48000.0f;
    // Both ramps last 1/8 s. At frame 3000, t is 0.0625 and `rise` is 0.5; at frame 573000, t is
    // 11.9375 and `fall` is 0.5. Between the ramps both are 1.
    const float rise = std::min(1.0f, 8.0f * t);
    const float fall = std::min(1.0f, std::max(0.0f, 8.0f * (12.0f - t)));
    const float value = (std::sin((t * frequency) * 6.2831855f) * 0.12f) * (fall * rise);
    samples[2 * i] = value;
    samples[2 * i + 1] = value;
  }
  return samples;
}

// Rounding affects the label only: 554.37 is shown as 554, while the tone keeps its fraction.
std::string route_tone_name(unsigned number, float frequency) {
  return "通路测试 " + std::to_string(number) + " · " + std::to_string(std::lround(frequency)) + " Hz";
}

std::expected<std::vector<ImportedAudio>, std::string> diagnostic_audio(SourceTable& sources) {
  std::vector<ImportedAudio> records;
  unsigned number = 0;
  for (const float frequency : kToneFrequencies) {
    ++number;
    DecodedSource tone{.samples = SampleStore(synthesize_route_tone(frequency)), .sample_rate = kToneRate, .channels = 2};
    auto record = register_source(sources, std::move(tone), route_tone_name(number, frequency), std::nullopt);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace lumetra
