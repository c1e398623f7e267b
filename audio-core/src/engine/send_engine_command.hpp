#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "engine/engine_command.hpp"
#include "engine/engine_request.hpp"
#include "engine/engine_start.hpp"
#include "engine/shared_output_status.hpp"

namespace lumetra {

/// How long a command waits for the engine thread's reply.
inline constexpr std::chrono::seconds kEngineReplyTimeout{2};

/// Command threads, with the engine lock held: sends one command to the engine thread and waits for
/// its reply (at most kEngineReplyTimeout). Counts it in `pending` while it is in flight. Blocks, allocates.
std::expected<void, std::string> send_engine_command(const EngineRequestSender& requests, SharedOutputStatus& status,
                                                     EngineCommand command);

/// The same through a running engine's handle; a stopped handle answers "sending on a closed channel".
std::expected<void, std::string> send_engine_command(EngineHandle& engine, EngineCommand command);

}  // namespace lumetra
