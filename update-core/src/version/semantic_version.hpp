#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumetra {

/// A Semantic Versioning 2.0.0 version. `preRelease` and `buildMetadata` are the texts after "-" and "+"
/// (empty when absent).
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string preRelease;
  std::string buildMetadata;
};

/// Parses a version text by the Semantic Versioning 2.0.0 grammar; the error is the parser's English message.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

/// Orders two versions by Semantic Versioning precedence, then by build metadata as the last key.
std::strong_ordering compare_versions(const SemanticVersion& left, const SemanticVersion& right);

}  // namespace lumetra
