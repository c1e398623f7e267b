#pragma once

#include <expected>
#include <string>

#include "updater/updater.hpp"

namespace lumetra {

/// The `update_check` command: fetches and verifies the channel's manifest, raises the channel's
/// sequence floor, and offers the release when it is newer, has this platform's package and falls in
/// the rollout (or the running version is below the minimum). A failure is phase "error", not an error
/// reply; busy or unconfigured gives the unchanged status. Sends "vqk-update" at the start and end.
/// Blocks for the network exchange without the lock; run it on a worker thread.
std::expected<UpdateStatus, std::string> run_update_check(Updater& updater, const UpdateEventSink& sink);

}  // namespace lumetra
