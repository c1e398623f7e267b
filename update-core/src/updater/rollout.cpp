/*
 * Decides whether an installation is offered a release by hashing its key into a bucket and
 * comparing that with the rollout share.
 */
#include "updater/rollout.hpp"

#include <sodium.h>

#include <array>

#include "signature/sodium_init.hpp"

namespace lumetra {

std::string rollout_key(std::string_view installation, std::string_view channel, std::string_view version) {
  return std::string(installation) + ":" + std::string(channel) + ":" + std::string(version);
}

std::uint16_t rollout_bucket(std::string_view key) {
  ensure_sodium_initialised();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
  // Joined by shifts, most significant byte first, so the result does not depend on the machine's
  // byte order.
  const std::uint32_t h = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                          (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  // For a digest starting 0a c2, 2754 * 10000 >> 16 is 420. The largest input, 65535, gives 9999
  // and its product still fits in 32 bits.
  return static_cast<std::uint16_t>(((h >> 16) * 10000u) >> 16);
}

bool release_offered(bool newer, std::uint16_t bucket, std::uint16_t rollout, bool below_minimum) {
  return newer && (bucket < rollout || below_minimum);
}

}  // namespace lumetra
