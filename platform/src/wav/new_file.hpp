#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "process/unique_fd.hpp"

namespace lumetra {

/// Creates `path` as a new file for writing; an existing name (a link included) is never
/// opened. Failure: the OS error text. Blocking file I/O.
std::expected<UniqueFd, std::string> create_new_file(const std::filesystem::path& path);

/// A new file ".tmp" + six random letters or digits in `folder`, opened for reading and writing;
/// a taken name draws another, 65536 tries in all ("too many temporary files exist").
struct TemporaryFile {
  UniqueFd file;
  std::filesystem::path path;
};
std::expected<TemporaryFile, std::string> create_temporary_file(const std::filesystem::path& folder);

/// Gives `from` the name `to` unless `to` exists: true when moved, false when `to` exists.
/// Failure: the OS error text. Never replaces a file.
std::expected<bool, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

/// Removes a file; a failure is ignored (used when cleaning up after another failure).
void remove_file_quietly(const std::filesystem::path& path) noexcept;

}  // namespace lumetra
