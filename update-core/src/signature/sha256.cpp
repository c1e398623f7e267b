/*
 * Feeds a source into SHA-256 piece by piece until it reports 0 bytes, then writes the digest as
 * hex.
 */
#include "signature/sha256.hpp"

#include <sodium.h>

#include <array>
#include <vector>

#include "signature/sodium_init.hpp"

namespace lumetra {

std::expected<std::string, std::string> sha256_hex(const ByteSource& message) {
  ensure_sodium_initialised();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    auto count = message(buffer);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), *count);
  }
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  std::string hex(digest.size() * 2, '0');
  // The size passed is 65: 64 digits plus the zero byte that sodium_bin2hex adds, which falls on
  // the string's own terminator.
  sodium_bin2hex(hex.data(), hex.size() + 1, digest.data(), digest.size());
  return hex;
}

}  // namespace lumetra
