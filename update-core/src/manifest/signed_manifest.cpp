/*
 * Takes a downloaded manifest body through a fixed chain of checks and hands out the `Manifest`
 * only when all have passed. The order matters: the signature is checked over the very payload
 * bytes that are parsed next, and the later rules work on the record parsed from them.
 */
#include "manifest/signed_manifest.hpp"

#include <chrono>

#include "acceptance/manifest_acceptance.hpp"
#include "manifest/manifest_reader.hpp"
#include "signature/prehashed_signature.hpp"
#include "url/update_url.hpp"

namespace lumetra {

std::uint64_t unix_seconds_now() {
  const auto seconds =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Casting a negative count would wrap: -1 would become 18446744073709551615, a time far in the
  // future.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::expected<Manifest, std::string> verify_signed_manifest(const UpdaterConfig& config, std::string_view body,
                                                            std::string_view channel, std::uint64_t floor) {
  const auto envelope = read_envelope(body);
  if (!envelope) return std::unexpected(envelope.error());

  // The decoded string, without its JSON escapes, is what was signed. The span below points into
  // it, so `envelope` must stay alive.
  const auto& payload = envelope->payload;
  const auto payload_bytes = std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  if (auto verified = verify_prehashed_signature(config.publicKey, envelope->signature, bytes_source(payload_bytes));
      !verified) {
    return std::unexpected(verified.error());
  }

  // Only a payload whose signature holds is read at all.
  auto manifest = read_manifest(payload);
  if (!manifest) return std::unexpected(manifest.error());
  if (auto accepted = check_manifest_acceptable(*manifest, channel, floor, unix_seconds_now()); !accepted) {
    return std::unexpected(accepted.error());
  }
  // One bad address refuses the whole manifest, whichever platform it belongs to.
  for (const auto& [platform, artifact] : manifest->platforms) {
    if (auto address = check_update_url(artifact.url, config.testSource); !address) {
      return std::unexpected(address.error());
    }
  }
  return std::move(*manifest);
}

}  // namespace lumetra
