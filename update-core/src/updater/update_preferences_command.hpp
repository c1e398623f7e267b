#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "updater/updater.hpp"

namespace lumetra {

/// How long "remind me later" holds the notice back, in seconds.
inline constexpr std::uint64_t kDeferSeconds = 86400;

/// Writes the kept part of `preferences` to "accepted-state.json", then the whole to "preferences.json",
/// each through the atomic writer (a damaged preferences file is moved aside, never overwritten), creating
/// the updates folder first. The caller holds the updater's lock. Fails with the system's or writer's text.
std::expected<void, std::string> save_update_preferences(const Updater& updater, const Preferences& preferences);

/// The `update_preferences` command: sets channel and automatic, and a 24-hour deferral when `defer`
/// (else none); a channel change forgets the offered release. Refused on an invalid channel
/// ("无效的更新通道") or while busy ("请等待当前更新操作完成"); a failed save changes nothing.
/// Runs inline; holds the lock across the small file write. Sends no event.
std::expected<UpdateStatus, std::string> change_update_preferences(Updater& updater, std::string_view channel,
                                                                   bool automatic, bool defer);

}  // namespace lumetra
