#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "manifest/manifest.hpp"

namespace lumetra {

/// The acceptance rules of a verified manifest for `channel`, in their fixed order, first failure wins:
/// the version parser's message, "版本清单已过期、降序或不兼容" or "更新包元数据无效".
/// `floor` is the highest sequence already accepted on the channel; `now` is in Unix seconds. Pure.
std::expected<void, std::string> check_manifest_acceptable(const Manifest& manifest, std::string_view channel,
                                                           std::uint64_t floor, std::uint64_t now);

/// The size, digest and signature-length limits of one package; fails with "更新包元数据无效".
std::expected<void, std::string> check_artifact_metadata(const Artifact& artifact);

}  // namespace lumetra
