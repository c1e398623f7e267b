#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "preferences/preferences.hpp"

namespace lumetra {

/// The file beside "preferences.json" that keeps the updater's own part of the preferences, the installation
/// identifier and the highest accepted sequence per channel, so that a damaged preferences file cannot lower a
/// channel's floor nor move the installation to another rollout bucket.
inline constexpr std::string_view kAcceptedStateFileName = "accepted-state.json";

/// The kept part of `preferences` as file text (the preferences' own form, holding only those two keys).
std::string accepted_state_text(const Preferences& preferences);

/// The kept part read back; none when the text is not such a record or names no installation.
std::optional<Preferences> read_accepted_state(std::string_view text);

/// `preferences` with the kept part folded in: each channel's floor is at least the kept one, and the kept
/// installation replaces the preferences' own when `own_installation_read` is false.
Preferences with_accepted_state(Preferences preferences, const Preferences& kept, bool own_installation_read);

}  // namespace lumetra
