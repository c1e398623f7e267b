#pragma once

#include <expected>
#include <filesystem>
#include <optional>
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

/// A file written before it gets its name: unnamed where the file system allows it (nothing of it survives
/// a crash), else a named temporary file.
struct UnnamedFile {
  UniqueFd file;
  std::optional<std::filesystem::path> temporary;  ///< the fallback's name, removed by `discard_unnamed_file`
};

/// Creates an unnamed file in `folder` for reading and writing. Failure: the OS error text.
std::expected<UnnamedFile, std::string> create_unnamed_file(const std::filesystem::path& folder);

/// Gives the written file the name `target` unless `target` exists: true when named, false when `target`
/// exists; the name is on the disk when it returns (the folder is synced). Failure: the OS error text, and
/// no name. Never replaces a file. The fallback's temporary file is closed by the first try; write nothing
/// to it after.
std::expected<bool, std::string> name_unnamed_file(UnnamedFile& file, const std::filesystem::path& target);

/// Waits until the entries of `folder` (the working folder when empty) are on the disk. Failure: the OS
/// error text.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

/// Drops a file that will not be named: closes it and removes the fallback's temporary name.
void discard_unnamed_file(UnnamedFile& file) noexcept;

/// Removes a file; a failure is ignored (used when cleaning up after another failure).
void remove_file_quietly(const std::filesystem::path& path) noexcept;

}  // namespace lumetra
