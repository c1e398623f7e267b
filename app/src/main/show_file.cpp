#include "main/show_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <variant>

#include "files/file_name_room.hpp"
#include "files/name_hash.hpp"
#include "files/os_error.hpp"
#include "files/write_file_atomic.hpp"
#include "json/json_cursor.hpp"
#include "process/path_text.hpp"
#include "utf8/utf8.hpp"

namespace lumetra {
namespace {

constexpr const char* kTooLarge = "工程文件超过 4 MiB";
constexpr const char* kNotAShow = "无效的 VQK LUMETRA 工程";
constexpr const char* kExistingNotAShow = "已有文件不是 VQK LUMETRA 工程，请另存新文件";
constexpr const char* kNoBackupName = "演出文件名过长，此文件夹放不下它的备份文件名，请换一个较短的文件名";

// Sixteen hexadecimal digits of the name's 64-bit FNV-1a hash.
std::string name_mark(std::string_view name) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(name_hash(name)));
  return digits;
}

template <class T>
bool member_is(const JsonObject& object, std::string_view key) {
  const JsonValue* member = find_member(object, key);
  return member != nullptr && std::holds_alternative<T>(member->data);
}

std::string not_regular_show_text(const std::filesystem::path& path) {
  return "演出文件不是普通文件（文件夹、设备或管道）：" + path.string();
}

std::string broken_link_text(const std::filesystem::path& path) {
  return "保存位置是指向不存在文件的链接：" + path.string() + "，请另存新文件";
}

// What stands at `path` with links followed, or the system's text; never opens it.
std::expected<struct stat, std::string> show_file_status(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(last_os_error_text());
  return status;
}

// A link whose target cannot be reached: saving there would replace the link itself.
bool is_broken_link(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && ::stat(path.c_str(), &status) != 0;
}

struct ReadFailure {
  bool too_large = false;
  std::string text;
};

// The whole file, at most `kShowFileLimit` bytes; a file that grew past the limit since its size was taken
// is refused too. Only a regular file is opened, without blocking, so that a FIFO or device swapped in
// after the caller's check cannot hang the worker.
std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ReadFailure{false, last_os_error_text()});
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::unexpected(ReadFailure{false, not_regular_show_text(path)});
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ReadFailure failure{false, last_os_error_text()};
      ::close(fd);
      return std::unexpected(failure);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    if (content.size() > kShowFileLimit) {
      ::close(fd);
      return std::unexpected(ReadFailure{true, kTooLarge});
    }
  }
  ::close(fd);
  return content;
}

bool is_utf8(std::string_view text) {
  return check_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).has_value();
}

}  // namespace

std::expected<void, std::string> validate_show_text(std::string_view text) {
  if (text.size() > kShowFileLimit) return std::unexpected(kTooLarge);
  auto value = parse_json_value(text);
  if (!value) return std::unexpected(value.error());
  const auto* object = std::get_if<JsonObject>(&value->data);
  if (object == nullptr) return std::unexpected(kNotAShow);
  const JsonValue* version = find_member(*object, "version");
  const auto* number = version ? std::get_if<std::uint64_t>(&version->data) : nullptr;
  if (number == nullptr || *number != 1 || !member_is<JsonArray>(*object, "groups") ||
      !member_is<JsonArray>(*object, "cues"))
    return std::unexpected(kNotAShow);
  return {};
}

std::expected<std::string, std::string> load_show_file(const std::filesystem::path& path) {
  if (path_has_nul(path.native())) return std::unexpected(nul_in_path_text());
  auto status = show_file_status(path);
  if (!status) return std::unexpected(status.error());
  if (!S_ISREG(status->st_mode)) return std::unexpected(not_regular_show_text(path));
  if (static_cast<std::uint64_t>(status->st_size) > kShowFileLimit) return std::unexpected(kTooLarge);
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(text.error().text);
  if (!is_utf8(*text)) return std::unexpected("stream did not contain valid UTF-8");
  if (auto valid = validate_show_text(*text); !valid) return std::unexpected(valid.error());
  return std::move(*text);
}

std::expected<void, std::string> store_show_file(const std::filesystem::path& path, std::string_view data) {
  if (path_has_nul(path.native())) return std::unexpected(nul_in_path_text());
  if (auto valid = validate_show_text(data); !valid) return valid;
  bool unchanged = false;
  if (show_file_status(path)) {
    auto status = show_file_status(path);
    if (!status) return std::unexpected(status.error());
    // A folder, device or FIFO is not a show, and is never opened to find that out.
    if (!S_ISREG(status->st_mode) || static_cast<std::uint64_t>(status->st_size) > kShowFileLimit)
      return std::unexpected(kExistingNotAShow);
    auto existing = read_whole_file(path);
    if (!existing || !is_utf8(*existing) || !validate_show_text(*existing)) return std::unexpected(kExistingNotAShow);
    unchanged = *existing == data;
  } else if (is_broken_link(path)) {
    return std::unexpected(broken_link_text(path));
  }
  auto backup = show_backup_path(path);
  if (!backup) return std::unexpected(backup.error());
  // Saving what the file already holds keeps the backup: a second save in a row would otherwise make it a
  // copy of the show and lose the version before.
  return write_file_atomic(path, data, unchanged ? std::nullopt : std::optional(*backup));
}

std::expected<std::filesystem::path, std::string> show_backup_path(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  return show_backup_path(path, folder_name_max(folder.empty() ? "." : folder));
}

std::expected<std::filesystem::path, std::string> show_backup_path(const std::filesystem::path& path,
                                                                   std::size_t name_max) {
  constexpr std::string_view extension = ".backup.json";
  const std::string name = path.filename().native();
  const std::string stem = path.stem().native();
  if (stem.size() + extension.size() <= name_max) return path.parent_path() / (stem + std::string(extension));
  // Too long for the folder: the stem is cut, and a mark of the whole name keeps the backups of two shows
  // that share the first bytes apart, and the backup apart from the show itself.
  const std::string mark = "~" + name_mark(name) + std::string(extension);
  const std::string cut = name_with_room_for(stem, mark.size(), name_max);
  if (cut.empty() || cut + mark == name) return std::unexpected(kNoBackupName);
  return path.parent_path() / (cut + mark);
}

}  // namespace lumetra
