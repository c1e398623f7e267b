#include "files/write_file_atomic.hpp"

#include "files/file_name_room.hpp"
#include "files/os_error.hpp"
#include "files/stale_temp_files.hpp"
#include "files/temp_file_claim.hpp"
#include "process/path_text.hpp"
#include "process/unique_fd.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetra {
namespace {

constexpr int max_tries = 128;

// Shared by every call for the whole run, so concurrent writers never pick the same name.
std::atomic<std::uint64_t> try_counter{0};

// An open temporary file with its claim; removed when dropped unless it was renamed into place.
class TempFile {
 public:
  TempFile(UniqueFd fd, std::filesystem::path path, std::optional<TempFileClaim> claim)
      : fd_(std::move(fd)), path_(std::move(path)), claim_(std::move(claim)) {}
  TempFile(TempFile&& other) noexcept
      : fd_(std::move(other.fd_)), path_(std::move(other.path_)), claim_(std::move(other.claim_)),
        owned_(std::exchange(other.owned_, false)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  // The name goes before the claim, so a clean-up never finds the file unclaimed while it is ours.
  ~TempFile() {
    if (!owned_) return;
    fd_.reset();
    if (!renamed_) ::unlink(path_.c_str());
    claim_.reset();
  }

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  /// Gives the file the permission bits of the file it replaces. Where the file system keeps no modes
  /// (a FAT stick, some network shares) the file stays as made.
  void take_mode_of(const struct stat& replaced) { (void)::fchmod(fd_.get(), replaced.st_mode & 07777); }

  /// Flushes the content to the disk and closes the file.
  std::expected<void, std::string> sync_and_close() {
    if (::fsync(fd_.get()) != 0) return std::unexpected(last_os_error_text());
    if (::close(fd_.release()) != 0) return std::unexpected(last_os_error_text());
    return {};
  }

  /// Renames the file over `target`, replacing it.
  std::expected<void, std::string> rename_over(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(last_os_error_text());
    renamed_ = true;
    return {};
  }

  /// Leaves the file and its claim in place for good, as a writer that ended mid-write would.
  void abandon() {
    owned_ = false;
    (void)fd_.release();
    if (claim_) claim_->hold_until_exit();
  }

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
  std::optional<TempFileClaim> claim_;
  bool owned_ = true;
  bool renamed_ = false;
};

struct FolderAndName {
  std::filesystem::path folder;
  std::string name;
};

bool is_missing_file_name(const std::filesystem::path& name) {
  return name.empty() || name == "." || name == "..";
}

// Taken apart lexically: an empty path or a bare root has no folder to hold a temporary file.
std::expected<FolderAndName, std::string> split_target(const std::filesystem::path& target) {
  if (target.empty() || (target.has_root_path() && target.relative_path().empty())) {
    return std::unexpected(std::string("无效的文件目录"));
  }
  const std::filesystem::path name = target.filename();
  if (is_missing_file_name(name)) return std::unexpected(std::string("无效的文件名"));
  const std::filesystem::path parent = target.parent_path();
  return FolderAndName{parent.empty() ? std::filesystem::path(".") : parent, name.string()};
}

std::expected<TempFile, std::string> create_temp_file(const FolderAndName& place) {
  const long pid = static_cast<long>(getpid());
  const std::size_t name_max = folder_name_max(place.folder);
  for (int attempt = 0; attempt < max_tries; ++attempt) {
    const std::uint64_t try_number = try_counter.fetch_add(1);
    const std::string name = atomic_temp_file_name(place.name, pid, try_number, name_max);
    // Claimed before it exists, so a writer killed at any moment leaves a file known to be its own.
    auto claim = TempFileClaim::take(place.folder, name);
    std::filesystem::path path = place.folder / name;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) {
      if (claim) claim->made_file();
      return TempFile(std::move(fd), std::move(path), std::move(claim));
    }
    if (errno != EEXIST) return std::unexpected(last_os_error_text());
  }
  return std::unexpected(std::string("无法创建保存用临时文件"));
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> copy_contents(int in, int out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(last_os_error_text());
    if (got == 0) return {};
    if (auto written = write_all(out, std::string_view(buffer, static_cast<std::size_t>(got))); !written)
      return written;
  }
}

// The backup is replaced the way the target is: through its own temporary file, so a crash leaves it
// holding its old or its new content, never a part. A folder, device or FIFO is never opened.
std::expected<void, std::string> replace_backup(const std::filesystem::path& target,
                                                const std::filesystem::path& backup) {
  auto place = split_target(backup);
  if (!place) return std::unexpected(place.error());
  UniqueFd in(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return std::unexpected(last_os_error_text());
  struct stat status {};
  if (::fstat(in.get(), &status) != 0) return std::unexpected(last_os_error_text());
  if (!S_ISREG(status.st_mode)) return std::unexpected(not_regular_target_text());
  auto temp = create_temp_file(*place);
  if (!temp) return std::unexpected(temp.error());
  if (auto copied = copy_contents(in.get(), temp->fd()); !copied) return copied;
  if (auto synced = temp->sync_and_close(); !synced) return synced;
  return temp->rename_over(backup);
}

// A link is written through: the file it leads to gets the new content and the link stays a link, as
// whoever made it meant. A link that leads nowhere is left as the path given.
std::filesystem::path through_links(const std::filesystem::path& target) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return target;
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(target, error);
  return error ? target : resolved;
}

}  // namespace

std::string not_regular_target_text() { return "原文件不是普通文件（文件夹、设备或管道），未能保留备份"; }

std::string atomic_temp_file_name(const std::string& file_name, long pid, std::uint64_t try_number,
                                  std::size_t name_max) {
  // A target whose name leaves no room for the marks still gets a temporary file: its name is cut.
  const std::string marks = ".lumetra-" + std::to_string(pid) + "-" + std::to_string(try_number) + ".tmp";
  return "." + name_with_room_for(file_name, marks.size() + 1, name_max) + marks;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& given,
                                                   std::string_view data,
                                                   const std::optional<std::filesystem::path>& backup) {
  if (auto checked = split_target(given); !checked) return std::unexpected(checked.error());
  if (path_has_nul(given.native()) || (backup && path_has_nul(backup->native())))
    return std::unexpected(nul_in_path_text());
  const std::filesystem::path target = through_links(given);
  auto place = split_target(target);
  if (!place) return std::unexpected(place.error());

  // A file its owner made read-only is not replaced behind their back; one that may be written keeps
  // its permissions (a show shared by a group stays shared).
  struct stat replaced {};
  const bool replaces = ::stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
  if (replaces && (replaced.st_mode & S_IWUSR) == 0) return std::unexpected(os_error_text(EACCES));

  remove_stale_temp_files(place->folder);
  if (backup && backup->parent_path() != target.parent_path()) {
    remove_stale_temp_files(backup->parent_path().empty() ? "." : backup->parent_path());
  }

  auto temp = create_temp_file(*place);
  if (!temp) return std::unexpected(temp.error());
  if (auto written = write_all(temp->fd(), data); !written) return written;
  if (replaces) temp->take_mode_of(replaced);
  if (auto synced = temp->sync_and_close(); !synced) return synced;
  struct stat target_status {};
  if (backup && ::stat(target.c_str(), &target_status) == 0) {
    if (auto kept = replace_backup(target, *backup); !kept) return kept;
  }
  return temp->rename_over(target);
}

namespace detail {
std::uint64_t peek_atomic_try_counter() { return try_counter.load(); }

std::expected<std::filesystem::path, std::string> leave_temp_file_for(const std::filesystem::path& target) {
  auto place = split_target(target);
  if (!place) return std::unexpected(place.error());
  auto temp = create_temp_file(*place);
  if (!temp) return std::unexpected(temp.error());
  std::filesystem::path path = temp->path();
  temp->abandon();
  return path;
}
}  // namespace detail

}  // namespace lumetra
