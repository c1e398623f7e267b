#include "files/temp_file_claim.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "files/name_hash.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// Ours alone, so no other user can plant or remove a claim.
bool is_private_folder(const fs::path& folder) {
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

std::optional<fs::path> private_folder_at(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!is_private_folder(folder)) return std::nullopt;
  return folder;
}

// The boot's identity: claims of an earlier boot name files of processes that cannot be told apart any more.
std::optional<std::string> boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  if (!std::getline(in, id) || id.empty()) return std::nullopt;
  return id;
}

std::optional<fs::path> claim_folder() {
  const auto boot = boot_id();
  if (!boot) return std::nullopt;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::optional<fs::path> base;
  if (runtime && runtime[0] == '/' && is_private_folder(runtime)) {
    base = fs::path(runtime);
  } else {
    base = private_folder_at("/tmp/lumetra-" + std::to_string(::geteuid()));
  }
  if (!base) return std::nullopt;
  return private_folder_at(*base / ("lumetra-temp-file-claims-" + *boot));
}

// The folder by its identity, so the same name in two folders, or in one folder reached by two paths, is
// told apart or recognised.
std::optional<fs::path> claim_path(const struct stat& folder, std::string_view name) {
  auto claims = claim_folder();
  if (!claims) return std::nullopt;
  char file[80];
  std::snprintf(file, sizeof file, "%llx-%llx-%016llx.lock", static_cast<unsigned long long>(folder.st_dev),
                static_cast<unsigned long long>(folder.st_ino), static_cast<unsigned long long>(name_hash(name)));
  return *claims / file;
}

// True when `path` still names the file open as `fd`: a claim removed or replaced after it was opened is not
// the one whose lock was taken.
bool names_open_file(const fs::path& path, int fd) {
  struct stat named {};
  struct stat open {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

bool try_lock(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

std::optional<TempFileClaim> TempFileClaim::take(const fs::path& folder, std::string_view name) {
  struct stat folder_status {};
  if (::stat(folder.c_str(), &folder_status) != 0) return std::nullopt;
  auto path = claim_path(folder_status, name);
  if (!path) return std::nullopt;
  bool inherited = false;
  UniqueFd lock(::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock && errno == EEXIST) {
    inherited = true;
    lock = UniqueFd(::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  }
  if (!lock || !try_lock(lock.get()) || !names_open_file(*path, lock.get())) return std::nullopt;
  return TempFileClaim(std::move(lock), std::move(*path), inherited);
}

TempFileClaim::~TempFileClaim() {
  if (!lock_) return;
  if (!inherited_) ::unlink(path_.c_str());
  lock_.reset();
}

namespace detail {

LockedClaim lock_abandoned_claim(int folder_fd, std::string_view name) {
  struct stat folder_status {};
  if (::fstat(folder_fd, &folder_status) != 0) return {};
  auto path = claim_path(folder_status, name);
  if (!path) return {};
  UniqueFd lock(::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!lock) return {.state = errno == ENOENT ? ClaimState::unclaimed : ClaimState::held, .lock = {}, .path = {}};
  if (!try_lock(lock.get()) || !names_open_file(*path, lock.get())) {
    return {.state = ClaimState::held, .lock = {}, .path = {}};
  }
  return {.state = ClaimState::abandoned, .lock = std::move(lock), .path = std::move(*path)};
}

void drop_claim(LockedClaim& claim) noexcept {
  ::unlink(claim.path.c_str());
  claim.lock.reset();
}

}  // namespace detail
}  // namespace lumetra
