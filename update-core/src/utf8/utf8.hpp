#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace lumetra {

/// Checks that `bytes` are well-formed UTF-8. The error names the first fault:
/// "invalid utf-8 sequence of N bytes from index P" or "incomplete utf-8 byte sequence from index P".
std::expected<void, std::string> check_utf8(std::span<const std::uint8_t> bytes);

}  // namespace lumetra
