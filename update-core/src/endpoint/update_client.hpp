#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "https/https_client.hpp"

namespace lumetra {

/// The user agent of every updater request.
inline constexpr const char* kUpdaterUserAgent = "VQK-Lumetra-Updater/1";

/// Per-wait timeouts of the updater's clients, in whole seconds.
inline constexpr std::uint64_t kManifestTimeoutSeconds = 20;
inline constexpr std::uint64_t kPackageTimeoutSeconds = 600;

/// A client for one update operation: the updater's user agent, redirects off, HTTP/1.1, servers verified
/// against the built-in roots (or `test_ca_file` in tests), each wait bounded by `timeout_seconds`.
/// Fails with the HTTP library's own text.
std::expected<HttpsClient, std::string> build_update_client(std::uint64_t timeout_seconds,
                                                            const std::optional<std::filesystem::path>& test_ca_file);

}  // namespace lumetra
