#pragma once

#include <string>
#include <string_view>

namespace lumetra {

/// The longest file name one folder entry can hold, in bytes.
inline constexpr std::size_t kFileNameBytes = 255;

/// `name` cut so that `suffix_bytes` more still fit in one file name; the cut never splits a UTF-8
/// character. A name that fits is returned whole.
std::string name_with_room_for(std::string_view name, std::size_t suffix_bytes);

}  // namespace lumetra
