#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

/// The longest file name an entry of `folder` can hold, in bytes, as the folder's file system says
/// (pathconf _PC_NAME_MAX) up to 255; 255 when it does not say. Blocks on I/O.
std::size_t folder_name_max(const std::filesystem::path& folder);

/// `name` cut so that `suffix_bytes` more still fit in a name of `name_max` bytes; the cut never splits a
/// UTF-8 character. A name that fits is returned whole.
std::string name_with_room_for(std::string_view name, std::size_t suffix_bytes, std::size_t name_max);

namespace detail {
/// Makes `folder_name_max` answer `limit` for every folder (nothing: ask the file system again); for tests of
/// file systems with short names that cannot be mounted where they run.
void set_folder_name_max_for_tests(std::optional<std::size_t> limit);
}  // namespace detail

}  // namespace lumetra
