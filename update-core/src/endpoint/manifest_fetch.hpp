#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/updater_config.hpp"
#include "manifest/manifest.hpp"

namespace lumetra {

/// The largest manifest body accepted, in bytes.
inline constexpr std::size_t kManifestLimit = 262144;

/// Downloads the signed manifest of `channel` from the configured endpoint and returns it once
/// verify_signed_manifest has accepted it against `floor`. Writes nothing, takes no lock; blocks for the
/// whole exchange (up to 20 s per wait), so it runs on a blocking worker thread.
std::expected<Manifest, std::string> fetch_signed_manifest(const UpdaterConfig& config, std::string_view channel,
                                                           std::uint64_t floor);

}  // namespace lumetra
