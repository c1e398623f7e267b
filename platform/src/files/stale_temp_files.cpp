/*
 * Clears out temporary files left behind by writers that have ended. Each folder entry passes a
 * name check, then a type and owner check, and last the claim lookup, which decides whether the
 * writer is gone. The process id in the name is checked for form but not used to look for a live
 * process.
 */
#include "files/stale_temp_files.hpp"

#include "files/temp_file_claim.hpp"

#include <charconv>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace lumetra {
namespace {

constexpr std::string_view kMarker = ".lumetra-";
constexpr std::string_view kSuffix = ".tmp";

template <class T>
std::optional<T> parse_digits(std::string_view text) {
  // The digit check also refuses a minus sign, which from_chars would accept for a signed type; a
  // number too large for the type is refused below.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<AtomicTempName> parse_atomic_temp_file_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  // Parsed from the end, so the target's name may itself contain dashes or the marker:
  // ".clip.wav.lumetra-42-7.tmp" gives try 7, then pid 42.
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

void remove_stale_temp_files(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!parse_atomic_temp_file_name(entry->d_name)) continue;
    struct stat status {};
    // A symbolic link is judged as itself, so it fails the regular-file test and is skipped.
    if (::fstatat(dir_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
      continue;
    }
    // The callback runs just for an abandoned claim, while its lock is held, and the claim is
    // dropped afterwards.
    settle_claim(dir_fd, entry->d_name, [&] {
      // Only the file that was listed: one put in its place since then is left alone.
      struct stat now {};
      if (::fstatat(dir_fd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == status.st_dev &&
          now.st_ino == status.st_ino) {
        ::unlinkat(dir_fd, entry->d_name, 0);
      }
    });
  }
}

}  // namespace lumetra
