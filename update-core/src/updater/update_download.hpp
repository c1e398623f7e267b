#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "updater/updater.hpp"

namespace lumetra {

/// The `update_download` command: re-checks the recorded release (acceptance at the current time,
/// compatibility, this platform's package), then downloads and verifies its package. Refusals before
/// the start are error replies and change nothing; the download's own failure is phase "error".
/// Progress goes to `sink` as status events, at least 151 ms apart except the last.
/// Blocks for the whole download without the lock; run it on a worker thread.
/// `retry_wait` (tests only) shortens the pauses between attempts.
std::expected<UpdateStatus, std::string> run_update_download(
    Updater& updater, const UpdateEventSink& sink, std::chrono::milliseconds retry_wait = std::chrono::seconds(1));

}  // namespace lumetra
