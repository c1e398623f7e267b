#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "process/unique_fd.hpp"

namespace lumetra {

/// The absolute path of an existing file with every link resolved, as the system reports it for
/// the opened file. Opens with O_PATH, so FIFOs and devices are never opened for reading.
/// Failure is the system's error text (or the NUL refusal).
std::expected<std::string, std::string> canonical_file_path(std::string_view path);

/// True when the path (links followed) names a regular file; never opens it.
bool is_regular_file_path(std::string_view path) noexcept;

/// Opens a regular file for reading. A folder, device or FIFO is refused with
/// `not_regular_file_text` before it is opened (a FIFO would block the open and every read).
std::expected<UniqueFd, std::string> open_regular_file(std::string_view path);

/// The refusal for a path that is a folder, device or FIFO rather than a regular file.
std::string not_regular_file_text();

}  // namespace lumetra
