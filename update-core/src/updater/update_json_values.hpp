#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "json/json_value.hpp"
#include "manifest/manifest.hpp"

namespace lumetra {

/// A manifest as a JSON object value with the keys and value types of the status record's `release`.
JsonValue manifest_to_json_value(const Manifest& manifest);

/// A JSON string, or null when absent.
JsonValue optional_text_to_json(const std::optional<std::string>& text);

/// A path as a JSON string; fails with "path contains invalid UTF-8 characters".
std::expected<JsonValue, std::string> path_to_json_text(const std::filesystem::path& path);

}  // namespace lumetra
