#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

/// The text after the last "." of the path's file name; none when there is no file name, the
/// name is "..", has no "." or only a leading one, or the extension is not valid UTF-8.
std::optional<std::string> file_extension(std::string_view path);

/// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace lumetra
