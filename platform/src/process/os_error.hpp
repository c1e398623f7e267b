#pragma once

#include <string>
#include <string_view>

namespace lumetra {

/// The operator's text for an OS error code: the system message, " (os error ", the code, ")".
std::string os_error_text(int code);

/// A path text that holds a NUL cannot reach the system intact; this is the refusal for it.
std::string nul_in_path_text();

/// True when the path text holds a NUL character.
bool path_has_nul(std::string_view path) noexcept;

}  // namespace lumetra
