#pragma once

#include <string>
#include <string_view>

namespace lumetra {

/// The refusal for a path text that holds a NUL: system calls would silently cut it there.
std::string nul_in_path_text();

/// True when the path text holds a NUL character.
bool path_has_nul(std::string_view path) noexcept;

}  // namespace lumetra
