/*
 * Decides whether an update manifest may be accepted. The three version strings are parsed first,
 * then the manifest-wide rules run on the parsed versions, then the metadata of each package is
 * checked, and the first failure ends the check. The clock, the channel and the sequence floor
 * come in as arguments and nothing is stored, so equal input gives an equal answer.
 */
#include "acceptance/manifest_acceptance.hpp"

#include <algorithm>

#include "version/semantic_version.hpp"

namespace lumetra {
namespace {

// 512 * 1024 * 1024 bytes; the limit itself is still accepted.
constexpr std::uint64_t kMaxPackageBytes = 536870912;
constexpr std::size_t kMaxSignatureBytes = 4096;
constexpr std::size_t kMaxNotesBytes = 32000;
constexpr std::uint16_t kFullRollout = 10000;
// 31622400 seconds, the length of a leap year.
constexpr std::uint64_t kMaxValiditySeconds = 366 * 86400;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The step-2 rules in their fixed order; true when all hold.
bool passes_manifest_rules(const Manifest& m, std::string_view channel, std::uint64_t floor, std::uint64_t now,
                           const SemanticVersion& version, const SemanticVersion& min_supported,
                           const SemanticVersion& min_upgrade) {
  if (m.schema != 1) return false;
  if (m.channel != channel) return false;
  // Needed besides the comparison above: a manifest and a caller that both say "nightly" agree
  // with each other but are still refused.
  if (channel != "stable" && channel != "beta") return false;
  // A sequence equal to the floor passes, so the manifest accepted last can be accepted again.
  if (m.sequence < floor) return false;
  // With a floor of 0 the line above lets sequence 0 through.
  if (m.sequence == 0) return false;
  if (m.rollout > kFullRollout) return false;
  // size() counts bytes, so text in multi-byte characters reaches the limit with fewer characters.
  if (m.notes.size() > kMaxNotesBytes) return false;
  if (m.platforms.empty()) return false;
  // Must stay ahead of the subtraction below: the values are unsigned, and an expiry before `now`
  // would wrap to a huge difference.
  if (m.expiresAt <= now) return false;
  if (m.expiresAt - now > kMaxValiditySeconds) return false;
  if (compare_versions(min_supported, version) > 0) return false;
  if (compare_versions(min_upgrade, version) > 0) return false;
  if (channel == "stable" && !version.preRelease.empty()) return false;
  return true;
}

}  // namespace

std::expected<void, std::string> check_artifact_metadata(const Artifact& artifact) {
  // The length test cannot be dropped in favour of the digit test, since all_of is true for an
  // empty string. 64 digits spell the 32 bytes of a SHA-256 digest.
  const bool valid = artifact.bytes >= 1 && artifact.bytes <= kMaxPackageBytes && artifact.sha256.size() == 64 &&
                     std::all_of(artifact.sha256.begin(), artifact.sha256.end(), is_lower_hex) &&
                     artifact.signature.size() <= kMaxSignatureBytes;
  if (!valid) return std::unexpected(std::string("更新包元数据无效"));
  return {};
}

std::expected<void, std::string> check_manifest_acceptable(const Manifest& manifest, std::string_view channel,
                                                           std::uint64_t floor, std::uint64_t now) {
  // Parsing comes before the other rules so that a malformed version is reported with the parser's
  // own message.
  const auto version = parse_semantic_version(manifest.version);
  if (!version) return std::unexpected(version.error());
  const auto min_supported = parse_semantic_version(manifest.minSupportedVersion);
  if (!min_supported) return std::unexpected(min_supported.error());
  const auto min_upgrade = parse_semantic_version(manifest.minUpgradeFrom);
  if (!min_upgrade) return std::unexpected(min_upgrade.error());

  // These rules share one message, so a caller cannot tell which of them failed.
  if (!passes_manifest_rules(manifest, channel, floor, now, *version, *min_supported, *min_upgrade)) {
    return std::unexpected(std::string("版本清单已过期、降序或不兼容"));
  }
  // Covers every listed platform, not just the one in use: a single faulty package refuses the
  // whole manifest.
  for (const auto& [platform, artifact] : manifest.platforms) {
    if (auto checked = check_artifact_metadata(artifact); !checked) return checked;
  }
  return {};
}

}  // namespace lumetra
