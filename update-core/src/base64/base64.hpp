#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

/// Decodes standard base64 (RFC 4648 alphabet) with canonical "=" padding and zero leftover bits.
/// Nothing is trimmed. Errors: "Invalid symbol B, offset P.", "Invalid input length: N",
/// "Invalid last symbol B, offset P." or "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

/// Reads a base64 text that carries UTF-8 text: Unicode white space at both ends is ignored, the rest
/// must pass decode_base64 and decode to valid UTF-8. Errors are those of decode_base64 and check_utf8.
std::expected<std::string, std::string> read_base64_text(std::string_view text);

}  // namespace lumetra
