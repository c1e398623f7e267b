/*
 * Decodes base64 strictly, so that each byte string has exactly one accepted spelling. Groups of
 * four symbols run through a plain loop, while the last group goes to decode_final_group, the one
 * place that allows padding and checks leftover bits. read_base64_text wraps this for text: it
 * trims white space first and requires the decoded bytes to be UTF-8. Failures travel back as
 * messages, and their offsets count from the start of the text handed to the decoder.
 */
#include "base64/base64.hpp"

#include <array>

#include "utf8/utf8.hpp"

namespace lumetra {
namespace {

// Cannot clash with a symbol's value, which is at most 63.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

// Built at compile time with an entry for all 256 byte values, so a lookup needs no range check.
// "=" stays invalid here and is handled apart.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecodeTable = make_decode_table();

// The cast matters where char is signed: a byte of 0x80 or more would otherwise become a negative
// index.
std::uint8_t symbol_value(char symbol) { return kDecodeTable[static_cast<std::uint8_t>(symbol)]; }

std::string invalid_symbol(std::size_t offset, char symbol) {
  return "Invalid symbol " + std::to_string(static_cast<std::uint8_t>(symbol)) + ", offset " + std::to_string(offset) + ".";
}

std::string invalid_last_symbol(std::size_t offset, char symbol) {
  return "Invalid last symbol " + std::to_string(static_cast<std::uint8_t>(symbol)) + ", offset " +
         std::to_string(offset) + ".";
}

// The final group (1 to 4 characters) may carry padding; every earlier group must be four data symbols.
std::expected<void, std::string> decode_final_group(std::string_view text, std::size_t start,
                                                    std::vector<std::uint8_t>& out) {
  // Zeroed so that symbols the group lacks add no bits below.
  std::array<std::uint8_t, 4> values{};
  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  char last_symbol = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kPad) {
      // Padding may only follow at least two data symbols of the group.
      if (i - start < 2) return std::unexpected(invalid_symbol(i, c));
      if (padding == 0) first_padding = i;
      ++padding;
      continue;
    }
    // Data after padding blames the first "=", not the data: "Zg=v" reports offset 2.
    if (padding > 0) return std::unexpected(invalid_symbol(first_padding, kPad));
    const std::uint8_t value = symbol_value(c);
    if (value == kInvalid) return std::unexpected(invalid_symbol(i, c));
    values[symbols++] = value;
    last_symbol = c;
  }
  // The loop has refused any "=" among the first two places, so start + symbols is the full length
  // here: "Zm9vY" gives 4 + 1 = 5. Empty text is let through and yields no bytes.
  if (!text.empty() && symbols < 2) return std::unexpected("Invalid input length: " + std::to_string(start + symbols));
  if ((symbols + padding) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  // Packs the symbols from the top bit down, so the first output byte is the highest one.
  const std::uint32_t bits = (std::uint32_t{values[0]} << 26) | (std::uint32_t{values[1]} << 20) |
                             (std::uint32_t{values[2]} << 14) | (std::uint32_t{values[3]} << 8);
  // 2, 3 or 4 symbols carry 12, 18 or 24 bits and give 1, 2 or 3 whole bytes.
  const std::size_t bytes = symbols * 6 / 8;
  const std::uint32_t leftover_mask = bytes == 0 ? ~std::uint32_t{0} : (~std::uint32_t{0} >> (bytes * 8));
  // Bits beyond the whole bytes must be zero, or several texts would decode to the same bytes. In
  // "Zh==" the h is 33, binary 100001; its upper two bits complete the byte and the remaining 0001
  // is refused.
  if ((bits & leftover_mask) != 0) return std::unexpected(invalid_last_symbol(start + symbols - 1, last_symbol));
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * i)));
  return {};
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point that starts at `at`; returns its length in bytes, 0 when it is not well formed.
std::size_t decode_code_point(std::string_view text, std::size_t at, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  // A continuation byte (0x80 to 0xBF) cannot start a character and gives length 0.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  const auto span = std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + at, length);
  // Refuses malformed sequences, so the bit work below can rely on the shape of the bytes.
  if (!check_utf8(span)) return 0;
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
  // E3 80 80 starts with 3 and ends as 0x3000.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
  out = value;
  return length;
}

// Start of the last code point that ends at `end`, or `end` when the bytes before it are not well formed.
std::size_t last_code_point_start(std::string_view text, std::size_t end) {
  std::size_t start = end;
  // Steps back over continuation bytes, four bytes at most, the longest a UTF-8 character can be.
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<std::uint8_t>(text[start]) & 0xC0) != 0x80) return start;
  }
  return end;
}

// Stops at the first malformed or non-space character on either side and leaves it in place, so
// the decoder can name it.
std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode_code_point(text, begin, c);
    if (length == 0 || !is_unicode_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = last_code_point_start(text, end);
    char32_t c = 0;
    // The start == end test comes first because decoding there would read past the kept text. The
    // length must match exactly, or stray continuation bytes would be trimmed with the character
    // before them.
    if (start == end || decode_code_point(text, start, c) != end - start || !is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  const std::size_t remainder = text.size() % 4;
  // A lone trailing symbol is usually a stray character such as a line break: name it rather than the length.
  if (remainder == 1) {
    const char last = text.back();
    // A trailing "=" is left to decode_final_group, which reports it with its own offset.
    if (last != kPad && symbol_value(last) == kInvalid) return std::unexpected(invalid_symbol(text.size() - 1, last));
  }
  // A length divisible by 4 holds back its last four characters for the final group: 8 gives 4, 6
  // also gives 4, and 0 stays 0.
  const std::size_t full_groups_end = text.size() - remainder - (remainder == 0 && !text.empty() ? 4 : 0);

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t group = 0; group < full_groups_end; group += 4) {
    std::uint32_t bits = 0;
    for (std::size_t i = group; i < group + 4; ++i) {
      const std::uint8_t value = symbol_value(text[i]);
      // Also catches "=" in an earlier group: "Zg==Zm9v" fails at offset 2.
      if (value == kInvalid) return std::unexpected(invalid_symbol(i, text[i]));
      bits = (bits << 6) | value;
    }
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
    out.push_back(static_cast<std::uint8_t>(bits));
  }
  if (auto tail = decode_final_group(text, full_groups_end, out); !tail) return std::unexpected(tail.error());
  return out;
}

std::expected<std::string, std::string> read_base64_text(std::string_view text) {
  // Offsets in errors therefore count from the first character kept, not from the start of `text`.
  auto bytes = decode_base64(trim_unicode_white_space(text));
  if (!bytes) return std::unexpected(bytes.error());
  if (auto utf8 = check_utf8(*bytes); !utf8) return std::unexpected(utf8.error());
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace lumetra
