/*
 * Drains the decoder's standard error into a text of bounded length. Each piece read from the pipe
 * goes through add(), which keeps the start and the end of the output; digest() then joins both,
 * replaces broken UTF-8 and trims the space around it. Replacing and trimming share sequence_at(),
 * so they agree on where a character ends.
 */
#include "compat/compat_stderr.hpp"

#include "process/read_or_cancel.hpp"

#include <array>
#include <cerrno>
#include <limits>
#include <unistd.h>

namespace lumetra {
namespace {

constexpr std::size_t kKeptBytes = 2048;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid sequence starting at `i`, or the length of its maximal invalid prefix
// (at least 1) with `valid` false.
std::size_t sequence_at(std::string_view s, std::size_t i, bool& valid) {
  const auto lead = static_cast<unsigned char>(s[i]);
  valid = false;
  if (lead < 0x80) {
    valid = true;
    return 1;
  }
  std::size_t need;
  // The second byte's range is narrower after four leads: E0 and F0 shut out overlong forms, ED
  // surrogates, and F4 values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  while (length < need && i + length < s.size()) {
    const auto c = static_cast<unsigned char>(s[i + length]);
    const bool ok = length == 1 ? (c >= low && c <= high) : continuation(c);
    // The bad byte is not counted, as it may start a character: E2 82 41 gives length 2, and 41 is
    // then read as its own letter.
    if (!ok) return length;
    ++length;
  }
  valid = length == need;
  return length;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t length) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    bool valid = false;
    const std::size_t length = sequence_at(bytes, i, valid);
    if (valid) {
      text.append(bytes.substr(i, length));
    } else {
      text += "\xEF\xBF\xBD";
    }
    i += length;
  }
  return text;
}

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    bool valid = false;
    const std::size_t length = sequence_at(text, begin, valid);
    if (!valid || !is_unicode_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back from the last byte to its lead: for a trailing E3 80 80 (U+3000) start moves two
    // bytes to E3, and the length of 3 must reach exactly to end.
    std::size_t start = end - 1;
    while (start > begin && continuation(static_cast<unsigned char>(text[start]))) --start;
    bool valid = false;
    const std::size_t length = sequence_at(text, start, valid);
    if (!valid || start + length != end || !is_unicode_space(decode_at(text, start, length))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

void StderrCapture::add(std::string_view piece) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping, so the omitted count cannot drop back to a small number.
  total = piece.size() > max - total ? max : total + piece.size();
  // head never grows past kKeptBytes, so the subtraction cannot wrap; tail gets bytes only once
  // head is full.
  const std::size_t to_head = std::min(piece.size(), kKeptBytes - head.size());
  head.append(piece.substr(0, to_head));
  tail.append(piece.substr(to_head));
  if (tail.size() > kKeptBytes) tail.erase(0, tail.size() - kKeptBytes);
}

std::string StderrCapture::digest() const {
  const std::uint64_t kept = head.size() + tail.size();
  // 5000 bytes leave 2048 in head and 2048 in tail, so 904 count as omitted; up to 4096 bytes
  // nothing is lost between them.
  const std::uint64_t omitted = total > kept ? total - kept : 0;
  std::string text = utf8_lossy(head);
  if (omitted > 0) text += "\n（中间 " + std::to_string(omitted) + " 字节提示已省略）\n";
  text += utf8_lossy(tail);
  return trim_unicode_space(text);
}

std::string collect_compat_stderr(UniqueFd stderr_pipe, int cancel_fd) {
  StderrCapture capture;
  std::array<char, kKeptBytes> piece{};
  for (;;) {
    const ssize_t got = read_or_cancel(stderr_pipe.get(), piece.data(), piece.size(), cancel_fd);
    // Zero and negative results both end the reading without an error, and what was captured until
    // then is still reported.
    if (got <= 0) break;
    capture.add(std::string_view(piece.data(), static_cast<std::size_t>(got)));
  }
  stderr_pipe.reset();
  return capture.digest();
}

}  // namespace lumetra
