#pragma once

#include <string>
#include <string_view>

namespace lumetra {

/// The script world that alone holds the native command handler.
inline constexpr const char* bridge_world = "lumetra-bridge";
/// The name of the script message handler in that world.
inline constexpr const char* bridge_handler = "lumetra";

/// The bridge for the bridge world: carries `key` on every call it forwards to the native handler.
std::string bridge_script(std::string_view key);

/// The page-world facade `window.__LUMETRA__` (invoke, callback, forget).
std::string_view facade_script();

/// A JavaScript string literal holding `text` exactly, safe to paste into script source.
std::string javascript_string(std::string_view text);

}  // namespace lumetra
