#pragma once

#include <expected>
#include <string>
#include <vector>

#include "decode/source_table.hpp"

namespace lumetra {

/// Frames of one route test tone: 12 seconds at 48 kHz.
inline constexpr std::size_t kRouteToneFrames = 576'000;

/// One 12-second stereo sine at `frequency`, level 0.12, with 0.125 s linear fades at both ends; left and
/// right identical. Computed in 32-bit floats so every run gives the same samples.
std::vector<float> synthesize_route_tone(float frequency);

/// "通路测试 n · f Hz" with the frequency rounded to a whole number.
std::string route_tone_name(unsigned number, float frequency);

/// Body of `diagnostic_audio`: registers the three route test tones as in-memory sources and answers their
/// records in table order; the first refusal ends it (tones registered before it stay).
std::expected<std::vector<ImportedAudio>, std::string> diagnostic_audio(SourceTable& sources);

}  // namespace lumetra
