#pragma once

#include <expected>
#include <string>

#include "engine/region.hpp"
#include "json/json_value.hpp"

namespace lumetra {

/// Reads a `Region` from {"start","end","fadeIn","fadeOut"} (other members ignored) or [start, end, fadeIn,
/// fadeOut]; each an integer from 0 to 2^64 - 1. Only reads: validity against a source is the caller's test.
std::expected<Region, std::string> read_region(const JsonValue& value);

}  // namespace lumetra
