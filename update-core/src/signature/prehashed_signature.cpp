/*
 * Checks a message against a minisign key and signature, both given as base64. The texts are
 * decoded and parsed first, then the message is hashed in pieces, and two Ed25519 checks follow:
 * one over the digest, one over the signature joined with its comment. The first failure ends the
 * work and its text is returned.
 */
#include "signature/prehashed_signature.hpp"

#include <sodium.h>

#include <array>
#include <vector>

#include "base64/base64.hpp"
#include "signature/minisign_text.hpp"
#include "signature/sodium_init.hpp"

namespace lumetra {
namespace {

constexpr std::size_t kPieceSize = 65536;

std::expected<std::array<std::uint8_t, 64>, std::string> blake2b_512(const ByteSource& message) {
  crypto_generichash_state state;
  // The null key of length 0 selects plain, unkeyed BLAKE2b; 64 is the digest length and must
  // match the final call.
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<std::uint8_t> buffer(kPieceSize);
  for (;;) {
    auto count = message(buffer);
    if (!count) return std::unexpected(count.error());
    // A count of 0 means the end, whereas a short piece does not, so only the bytes reported are
    // hashed.
    if (*count == 0) break;
    crypto_generichash_update(&state, buffer.data(), *count);
  }
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

std::expected<void, std::string> verify_prehashed_signature(std::string_view public_key, std::string_view signature,
                                                            const ByteSource& message) {
  ensure_sodium_initialised();
  // Callers see the error of the first step that fails, so this order decides which text they get
  // when both fields are broken.
  const auto key_text = read_base64_text(public_key);
  if (!key_text) return std::unexpected(key_text.error());
  const auto signature_text = read_base64_text(signature);
  if (!signature_text) return std::unexpected(signature_text.error());

  const auto parsed_signature = parse_minisign_signature(*signature_text);
  if (!parsed_signature) return std::unexpected(parsed_signature.error());
  const auto parsed_key = parse_minisign_public_key(*key_text);
  if (!parsed_key) return std::unexpected(parsed_key.error());
  if (parsed_signature->keyId != parsed_key->keyId || parsed_signature->algorithm != SignatureAlgorithm::Prehashed) {
    return std::unexpected(std::string("只接受预哈希签名"));
  }

  // Reading the message may be slow, so it starts only after the key id and algorithm have
  // matched.
  const auto digest = blake2b_512(message);
  if (!digest) return std::unexpected(digest.error());

  const auto failed = std::unexpected(std::string("更新签名验证失败"));
  if (crypto_sign_verify_detached(parsed_signature->signature.data(), digest->data(), digest->size(),
                                  parsed_key->key.data()) != 0) {
    return failed;
  }
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, so neither can be exchanged alone.
  std::vector<std::uint8_t> global_message(parsed_signature->signature.begin(), parsed_signature->signature.end());
  global_message.insert(global_message.end(), parsed_signature->trustedComment.begin(),
                        parsed_signature->trustedComment.end());
  if (crypto_sign_verify_detached(parsed_signature->globalSignature.data(), global_message.data(),
                                  global_message.size(), parsed_key->key.data()) != 0) {
    return failed;
  }
  return {};
}

}  // namespace lumetra
