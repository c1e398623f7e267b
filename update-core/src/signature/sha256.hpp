#pragma once

#include <expected>
#include <string>

#include "signature/byte_source.hpp"

namespace lumetra {

/// SHA-256 of everything `message` yields, as 64 lower-case hexadecimal digits.
/// Reads in pieces of at most 65536 bytes; a read failure's text is returned unchanged.
std::expected<std::string, std::string> sha256_hex(const ByteSource& message);

}  // namespace lumetra
