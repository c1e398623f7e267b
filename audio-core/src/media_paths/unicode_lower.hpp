#pragma once

#include <string>
#include <string_view>

namespace lumetra {

/// The Unicode default lower-case form of valid UTF-8 text (full mappings, final sigma
/// included); text that cannot be converted is returned unchanged. Allocates; any thread.
std::string unicode_lower(std::string_view utf8);

}  // namespace lumetra
