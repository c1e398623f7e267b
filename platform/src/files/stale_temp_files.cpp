#include "files/stale_temp_files.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

namespace lumetra {
namespace {

constexpr std::string_view kMarker = ".lumetra-";
constexpr std::string_view kSuffix = ".tmp";

template <class T>
std::optional<T> parse_digits(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A process that is gone: kill(2) with signal 0 reports ESRCH. EPERM means it runs under another user.
bool process_is_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// When this process began, give or take: a file of this process's id written more than a second before
// it was left by an earlier process that had the same id (the margin absorbs coarse file times).
const std::chrono::system_clock::time_point process_start = std::chrono::system_clock::now();

bool predates_this_process(const struct stat& status) {
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  return written < process_start - std::chrono::seconds(1);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<AtomicTempName> parse_atomic_temp_file_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto try_number = parse_digits<std::uint64_t>(name.substr(dash + 1));
  name = name.substr(0, dash);
  const std::size_t marker = name.rfind(kMarker);
  // The target's own name between the leading dot and the marker must not be empty.
  if (!try_number || marker == std::string_view::npos || marker < 2) return std::nullopt;
  const auto pid = parse_digits<long>(name.substr(marker + kMarker.size()));
  if (!pid || *pid <= 0 || *pid > INT_MAX) return std::nullopt;
  return AtomicTempName{*pid, *try_number};
}

void remove_stale_temp_files(const std::filesystem::path& folder,
                             const std::function<bool(std::uint64_t try_number)>& in_flight) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  const int dir_fd = ::dirfd(dir.get());
  const long own_pid = static_cast<long>(::getpid());
  while (const dirent* entry = ::readdir(dir.get())) {
    const auto parsed = parse_atomic_temp_file_name(entry->d_name);
    if (!parsed) continue;
    struct stat status {};
    if (::fstatat(dir_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    const bool stale = parsed->pid == own_pid
                           ? !in_flight(parsed->try_number) && predates_this_process(status)
                           : process_is_gone(parsed->pid);
    if (!stale) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

}  // namespace lumetra
