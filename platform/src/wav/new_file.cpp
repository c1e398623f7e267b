#include "wav/new_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/os_error.hpp"
#include "random/random_u64.hpp"

namespace lumetra {
namespace {

constexpr int kTemporaryNameTries = 65536;

std::string random_name_suffix(std::uint64_t bits) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (int i = 0; i < 6; ++i) {
    out += alphabet[bits % 62];
    bits /= 62;
  }
  return out;
}

}  // namespace

std::expected<UniqueFd, std::string> create_new_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_os_error_text());
  return UniqueFd(fd);
}

std::expected<TemporaryFile, std::string> create_temporary_file(const std::filesystem::path& folder) {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    auto bits = random_u64();
    if (!bits) return std::unexpected(bits.error());
    std::filesystem::path path = folder / (".tmp" + random_name_suffix(*bits));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TemporaryFile{UniqueFd(fd), std::move(path)};
    if (errno != EEXIST) return std::unexpected(last_os_error_text());
  }
  return std::unexpected(std::string("too many temporary files exist"));
}

std::expected<bool, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // Network and FUSE folders refuse the flag. A hard link takes the name only while it is free, as the
  // rename would have; the temporary name then goes.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(last_os_error_text());
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(last_os_error_text());
  // Without links either, the name is looked at just before it is taken.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) return false;
  if (errno != ENOENT) return std::unexpected(last_os_error_text());
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error_text());
  return true;
}

std::expected<UnnamedFile, std::string> create_unnamed_file(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) return UnnamedFile{UniqueFd(fd), std::nullopt};
  // File systems without unnamed files answer one of these; everything else is a real failure.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(last_os_error_text());
  auto named = create_temporary_file(folder);
  if (!named) return std::unexpected(named.error());
  return UnnamedFile{std::move(named->file), std::move(named->path)};
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  UniqueFd handle(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.get() < 0 || ::fsync(handle.get()) != 0) return std::unexpected(last_os_error_text());
  return {};
}

namespace {

std::expected<bool, std::string> link_unnamed_file(UnnamedFile& file, const std::filesystem::path& target) {
  if (file.temporary) {
    // Closed before its temporary name goes: a network or FUSE folder keeps a removed file that is still
    // open under a hidden name of its own (".nfs…", ".fuse_hidden…") until it is closed.
    file.file = UniqueFd();
    auto moved = rename_no_replace(*file.temporary, target);
    if (moved && *moved) file.temporary.reset();
    return moved;
  }
  const std::string handle = "/proc/self/fd/" + std::to_string(file.file.get());
  if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  return std::unexpected(last_os_error_text());
}

}  // namespace

std::expected<bool, std::string> name_unnamed_file(UnnamedFile& file, const std::filesystem::path& target) {
  auto linked = link_unnamed_file(file, target);
  if (!linked || !*linked) return linked;
  // A name that a crash could still lose is no name: take it back when the folder cannot be made durable.
  if (auto synced = sync_folder(target.parent_path()); !synced) {
    remove_file_quietly(target);
    return std::unexpected(synced.error());
  }
  return true;
}

void discard_unnamed_file(UnnamedFile& file) noexcept {
  file.file = UniqueFd();
  if (file.temporary) remove_file_quietly(*file.temporary);
  file.temporary.reset();
}

void remove_file_quietly(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

}  // namespace lumetra
