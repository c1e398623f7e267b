#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "decode/cache_writer.hpp"

namespace lumetra {

/// The format a decode ended with.
struct DecodedFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

/// The failure of a PCM or FLAC source that holds fewer frames than its header declares.
inline constexpr std::string_view kCutBeforeDeclaredEnd = "源音频在声明的结束点之前已被截断";

/// The built-in path: every packet of the default track converted to f32 and appended to the
/// cache writer. Blocking. Failure: the operator's text.
std::expected<DecodedFormat, std::string> decode_native(std::string_view source_path, CacheWriter& writer);

}  // namespace lumetra
