/*
 * Expands a request of files and folders into a sorted list of media files by a depth-first walk
 * over an explicit stack. Each popped path is classified without following links: folders push
 * their entries back on the stack, and regular files with a media extension are accepted once per
 * canonical path. One Walk carries the stack, counters, results and warnings through these steps.
 * Most unreadable entries add a warning and the walk goes on, while a passed limit or a failed
 * canonical lookup ends it with an error and drops the results.
 */
#include "media_paths/expanded_paths.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "compat/compat_stderr.hpp"
#include "files/os_error.hpp"
#include "import/media_extensions.hpp"
#include "json/json_writer.hpp"
#include "process/path_text.hpp"
#include "process/regular_file.hpp"
#include "media_paths/unicode_lower.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// Counts every path popped from the stack, including folders, links and files that are then
// ignored.
constexpr std::size_t kScanLimit = 20000;
constexpr std::size_t kFileLimit = 2000;
constexpr std::size_t kWarningLimit = 20;

// The stack is last in, first out, so the last path given is walked first. Duplicates are judged
// by canonical path, but `accepted` holds the path as it was met.
struct Walk {
  std::vector<std::string> stack;
  std::size_t taken = 0;
  std::set<std::string> canonical_seen;
  std::vector<std::string> accepted;
  std::vector<std::string> warnings;

  void warn(std::string text) {
    // Warnings past the limit are dropped without a trace, and the walk itself continues.
    if (warnings.size() < kWarningLimit) warnings.push_back(std::move(text));
  }
};

std::string path_warning(const std::string& path, std::string_view error) {
  return utf8_lossy(path) + "：" + std::string(error);
}

// A listing that fails this many times in a row without an entry between makes no progress: it ends there.
constexpr int kListingFailuresInARow = 8;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

void list_folder(Walk& walk, const std::string& folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    walk.warn(path_warning(folder, last_os_error_text()));
    return;
  }
  // The system's listing order; an entry that cannot be read is reported and the listing goes on after it.
  int failures = 0;
  while (failures < kListingFailuresInARow) {
    // readdir returns null both at the end of a folder and on failure. Only errno tells them
    // apart, and a stale value would turn a normal end into an error.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno == 0) return;
      walk.warn(os_error_text(errno));
      ++failures;
      continue;
    }
    failures = 0;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    walk.stack.push_back((fs::path(folder) / name).string());
  }
}

std::expected<void, std::string> accept_file(Walk& walk, const std::string& path) {
  auto canonical = canonical_file_path(path);
  // Unlike the problems in take_entry, this failure is returned as an error and so ends the whole
  // request.
  if (!canonical) return std::unexpected(canonical.error());
  if (!walk.canonical_seen.insert(*canonical).second) return {};
  walk.accepted.push_back(utf8_lossy(path));
  // Checked after the push, so 2000 files pass and the 2001st distinct one fails.
  if (walk.accepted.size() > kFileLimit) {
    return std::unexpected(std::string("单次最多导入 2000 个音视频文件，请分批选择"));
  }
  return {};
}

// The entry a path names, without the trailing "/" and "/." that would make its attributes those of a
// linked folder's target.
std::string own_entry(std::string path) {
  // "show/link//./" loses "/", then "/.", then "/", leaving "show/link". The root "/" is kept, and
  // "/." becomes "/".
  while (path.size() > 1) {
    if (path.ends_with('/')) {
      path.pop_back();
    } else if (path.ends_with("/.")) {
      path.resize(path.size() - 2);
      if (path.empty()) path = "/";
    } else {
      break;
    }
  }
  return path;
}

std::expected<void, std::string> take_entry(Walk& walk, const std::string& path) {
  // System calls take null-terminated text, so a path with an embedded NUL would be cut short and
  // name a different entry.
  if (path_has_nul(path)) {
    walk.warn(path_warning(path, nul_in_path_text()));
    return {};
  }
  std::error_code error;
  // symlink_status describes the link itself, so the is_symlink test below can see it. A missing
  // path also arrives here as an error and becomes a warning.
  const fs::file_status status = fs::symlink_status(fs::path(own_entry(path)), error);
  if (error) {
    walk.warn(path_warning(path, os_error_text(error.value())));
    return {};
  }
  if (fs::is_symlink(status)) return {};
  if (fs::is_directory(status)) {
    list_folder(walk, path);
    return {};
  }
  // The name is tested before the file type, so a FIFO or device without a media extension is
  // passed over without a warning.
  if (!has_video_extension(path) && !has_audio_extension(path)) return {};
  // A FIFO or device with a media name would only fail (or block) the import that follows.
  if (!fs::is_regular_file(status)) {
    walk.warn(path_warning(path, not_regular_file_text()));
    return {};
  }
  return accept_file(walk, path);
}

void sort_by_lower_case(std::vector<std::string>& files) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(files.size());
  // std::move is only a cast here: the text is moved when the pair is built, after unicode_lower
  // has returned its key. Each key is computed once, not at every comparison.
  for (auto& file : files) keyed.emplace_back(unicode_lower(file), std::move(file));
  // UTF-8 byte order is code point order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) files[i] = std::move(keyed[i].second);
}

}  // namespace

std::expected<ExpandedPaths, std::string> expand_paths(const std::vector<std::string>& paths) {
  Walk walk;
  walk.stack = paths;
  while (!walk.stack.empty()) {
    const std::string path = std::move(walk.stack.back());
    walk.stack.pop_back();
    // The 20000th entry is still processed; popping one more fails the request.
    if (++walk.taken > kScanLimit) {
      return std::unexpected(std::string("文件夹内容超过扫描上限（20000 项），请分批导入"));
    }
    if (auto taken = take_entry(walk, path); !taken) return std::unexpected(taken.error());
  }
  sort_by_lower_case(walk.accepted);
  return ExpandedPaths{std::move(walk.accepted), std::move(walk.warnings)};
}

std::string expanded_paths_json(const ExpandedPaths& expanded) {
  JsonWriter writer;
  begin_object(writer);
  write_string_list_field(writer, "files", expanded.files);
  write_string_list_field(writer, "warnings", expanded.warnings);
  end_object(writer);
  return std::move(writer.out);
}

}  // namespace lumetra
