#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "process/unique_fd.hpp"

namespace lumetra {

/// Creates an anonymous read-write file in `folder` that the system deletes when its last
/// descriptor closes: O_TMPFILE, or where the file system lacks it a name ".tmp" + 6 random
/// characters created exclusively and unlinked at once. Blocks on the file system.
/// Failure: the system's error text, or the "too many temporary files" text.
std::expected<UniqueFd, std::string> create_cache_file(const std::filesystem::path& folder);

/// The fallback of `create_cache_file`: a name ".tmp" + 6 random characters created
/// exclusively (65,536 tries, the kernel's random source after three collisions), unlinked at once.
std::expected<UniqueFd, std::string> create_named_cache_file(const std::filesystem::path& folder);

/// Writes every byte, retrying short and interrupted writes. Failure: the system's error text.
std::expected<void, std::string> write_all(int fd, std::span<const std::byte> bytes);

/// A read-only, shared mapping of a whole file; unmapped when dropped. The mapping alone keeps the file: its
/// descriptor is closed once it is mapped, so sources held for a whole run take no descriptor each.
class ReadOnlyMapping {
 public:
  /// Maps the whole file read-only (PROT_READ, MAP_SHARED) and closes the descriptor.
  /// Failure: the system's error text (the descriptor is closed).
  static std::expected<ReadOnlyMapping, std::string> map(UniqueFd fd);

  ReadOnlyMapping(ReadOnlyMapping&& other) noexcept;
  ReadOnlyMapping& operator=(ReadOnlyMapping&& other) noexcept;
  ReadOnlyMapping(const ReadOnlyMapping&) = delete;
  ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;
  ~ReadOnlyMapping();

  /// The mapped bytes; valid as long as this object lives.
  std::span<const std::byte> bytes() const noexcept { return {static_cast<const std::byte*>(address_), length_}; }

 private:
  ReadOnlyMapping(void* address, std::size_t length) noexcept;
  void* address_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace lumetra
