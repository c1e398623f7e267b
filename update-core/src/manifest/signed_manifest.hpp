#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/updater_config.hpp"
#include "manifest/manifest.hpp"

namespace lumetra {

/// Turns the body of a manifest download into an accepted `Manifest`: reads the envelope, verifies the
/// payload's signature with `config.publicKey`, reads the payload, applies the acceptance rules for
/// `channel` and `floor` at the current time, and the address rule (with `config.testSource`) to every
/// package `url` in key order. Returns the first failure's text. Pure apart from reading the clock;
/// runs on a blocking worker thread.
std::expected<Manifest, std::string> verify_signed_manifest(const UpdaterConfig& config, std::string_view body,
                                                            std::string_view channel, std::uint64_t floor);

/// The current time in whole seconds since 1970-01-01 UTC, rounded down; 0 for a clock before 1970.
std::uint64_t unix_seconds_now();

}  // namespace lumetra
