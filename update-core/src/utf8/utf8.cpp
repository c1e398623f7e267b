#include "utf8/utf8.hpp"

namespace lumetra {
namespace {

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

std::string invalid_sequence(std::size_t length, std::size_t start) {
  return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(start);
}

std::string incomplete_sequence(std::size_t start) {
  return "incomplete utf-8 byte sequence from index " + std::to_string(start);
}

// Width of the sequence a lead byte opens; 0 for a byte that never starts one.
int sequence_width(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The second byte is restricted further than a plain continuation byte so that
// overlong forms, surrogates and code points above U+10FFFF are refused.
bool second_byte_fits(std::uint8_t lead, std::uint8_t second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

}  // namespace

std::expected<void, std::string> check_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t index = 0;
  while (index < bytes.size()) {
    const std::size_t start = index;
    const std::uint8_t lead = bytes[index];
    if (lead < 0x80) {
      ++index;
      continue;
    }
    const int width = sequence_width(lead);
    if (width == 0) return std::unexpected(invalid_sequence(1, start));
    for (int offset = 1; offset < width; ++offset) {
      if (start + offset >= bytes.size()) return std::unexpected(incomplete_sequence(start));
      const std::uint8_t next = bytes[start + offset];
      const bool fits = offset == 1 ? second_byte_fits(lead, next) : is_continuation(next);
      if (!fits) return std::unexpected(invalid_sequence(static_cast<std::size_t>(offset), start));
    }
    index = start + static_cast<std::size_t>(width);
  }
  return {};
}

}  // namespace lumetra
