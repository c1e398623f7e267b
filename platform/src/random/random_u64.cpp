/*
 * Draws bytes from getrandom in one loop that both public functions share, passing its error text
 * on unchanged.
 */
#include "random/random_u64.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace lumetra {
namespace {

std::expected<void, std::string> fill(void* data, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    ssize_t got = getrandom(bytes, size, 0);
    if (got < 0) {
      // A signal arrived before any byte was delivered; nothing has advanced, so the same request
      // is repeated.
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
    }
    // getrandom may deliver fewer bytes than asked, so the loop goes on with the rest.
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

std::expected<std::uint64_t, std::string> random_u64() {
  std::uint64_t value = 0;
  if (auto filled = fill(&value, sizeof value); !filled) return std::unexpected(filled.error());
  return value;
}

std::expected<std::string, std::string> random_hex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (auto filled = fill(bytes.data(), count); !filled) return std::unexpected(filled.error());
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    // High half first: 0x3f becomes "3f", so the text has twice `count` characters.
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace lumetra
