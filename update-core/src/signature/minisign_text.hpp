#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumetra {

/// The two algorithm bytes of a minisign signature: "ED" signs the BLAKE2b-512 digest, "Ed" the data.
enum class SignatureAlgorithm { Prehashed, Legacy };

/// A parsed four-line minisign signature text.
struct MinisignSignature {
  SignatureAlgorithm algorithm;
  std::array<std::uint8_t, 8> keyId;
  std::array<std::uint8_t, 64> signature;
  std::string trustedComment;  ///< the text after "trusted comment: " on line 3
  std::array<std::uint8_t, 64> globalSignature;
};

/// A parsed two-line minisign public-key text (algorithm "Ed").
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> keyId;
  std::array<std::uint8_t, 32> key;
};

/// Parses a signature text; fails with "更新签名格式无效".
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

/// Parses a public-key text; fails with "更新公钥无效".
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

}  // namespace lumetra
