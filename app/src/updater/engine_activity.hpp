#pragma once

#include <expected>
#include <optional>
#include <string>

#include "engine/engine_start.hpp"
#include "install/show_protection.hpp"

namespace lumetra {

struct Backend;

/// What the running engine does, read through the sequence counters of its shared blocks; none without an
/// engine. Any thread holding the engine lock; lock-free, never allocates.
std::optional<EngineActivity> engine_activity_snapshot(const std::optional<EngineHandle>& engine);

/// The show protection on `engine` (taken under the engine lock) and the hand-off flag. Caller holds the
/// engine lock.
std::expected<void, std::string> check_engine_show_protection(const std::optional<EngineHandle>& engine,
                                                              bool handoff_armed);

}  // namespace lumetra
