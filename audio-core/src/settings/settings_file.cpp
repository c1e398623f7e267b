#include "settings/settings_file.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <unistd.h>

#include "files/file_fingerprint.hpp"
#include "files/os_error.hpp"
#include "files/write_file_atomic.hpp"
#include "process/regular_file.hpp"
#include "settings/parse_settings.hpp"
#include "settings/settings_json.hpp"
#include "settings/settings_validation.hpp"

namespace lumetra {
namespace {

constexpr const char* too_large_text = "设置文件超过限制";

// What stands at `path` (links followed), read from its metadata only.
std::filesystem::file_type kind_of(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::status(path, ignored).type();
}

// The reason a folder, device or FIFO at the settings path is never read: opening a FIFO would block
// start-up, and a save with the engine lock held.
std::string not_regular_text(const std::filesystem::path& path) {
  return "设置文件不是普通文件（文件夹、设备或管道）：" + path.string();
}

// The whole file, or the OS error text; more than `limit` bytes is the too-large text, so a
// file that grows after its size was checked is still refused.
std::expected<std::string, std::string> read_settings_bytes(const std::filesystem::path& path) {
  if (kind_of(path) == std::filesystem::file_type::directory) return std::unexpected(os_error_text(EISDIR));
  auto fd = open_regular_file(path.native());
  if (!fd) {
    if (fd.error() == not_regular_file_text()) return std::unexpected(not_regular_text(path));
    return std::unexpected(fd.error());
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(last_os_error_text());
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > settings_file_limit) return std::unexpected(std::string(too_large_text));
  }
}

// Why the file at `path` cannot be used as a document, or nothing when it can.
std::optional<std::string> unusable_reason(const std::filesystem::path& path,
                                           std::optional<Settings>* parsed) {
  auto fingerprint = read_file_fingerprint(path);
  if (!fingerprint) return fingerprint.error();
  if (fingerprint->size > settings_file_limit) return too_large_text;
  auto bytes = read_settings_bytes(path);
  if (!bytes) return bytes.error();
  auto settings = parse_settings(*bytes);
  if (!settings) return settings.error();
  if (auto message = validate_settings(*settings)) return message;
  if (parsed) *parsed = std::move(*settings);
  return std::nullopt;
}

std::filesystem::path copy_path(const std::filesystem::path& path, const std::string& extension) {
  auto copy = path;
  copy.replace_extension(extension);
  return copy;
}

std::string corrupt_extension() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  std::uint64_t n = nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0;
  return "corrupt-" + std::to_string(n) + ".json";
}

}  // namespace

SettingsLoad load_settings_file(const std::filesystem::path& path) {
  SettingsLoad load{default_settings(), std::nullopt};
  // Only a file that is not there is silent: any other metadata failure (a folder without
  // permission, say) would hide the operator's settings behind the defaults.
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return load;
  std::optional<Settings> parsed;
  std::optional<std::string> reason = error
                                          ? std::optional<std::string>(os_error_text(error.value()))
                                          : unusable_reason(path, &parsed);
  if (reason) {
    load.warning = "设置文件读取失败，原文件已保留：" + *reason;
  } else {
    load.settings = std::move(*parsed);
  }
  return load;
}

std::expected<void, std::string> save_settings(const std::filesystem::path& path,
                                               const Settings& settings) {
  auto folder = path.parent_path();
  if (folder.empty() || !path.has_filename())
    return std::unexpected(std::string("Invalid config path"));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(os_error_text(error.value()));

  // Only a regular file is read or kept as a copy: a folder would leave an empty corrupt copy behind
  // each failed save, and a FIFO would block the save.
  // (A path whose metadata cannot be read at all goes on: the writer reports the system's reason.)
  const auto kind = kind_of(path);
  if (kind != std::filesystem::file_type::not_found && kind != std::filesystem::file_type::none &&
      kind != std::filesystem::file_type::regular)
    return std::unexpected(not_regular_text(path));

  std::string text = settings_file_text(settings);
  // The reason is only needed to name the copy; it is never reported.
  bool valid = !unusable_reason(path, nullptr).has_value();
  bool exists = read_file_fingerprint(path).has_value();
  auto copy = copy_path(path, !exists || valid ? "backup.json" : corrupt_extension());
  auto written = write_file_atomic(path, text, copy);
  if (!written) return std::unexpected("设置文件无法保存（" + path.string() + "）：" + written.error());
  return {};
}

std::string format_settings_not_applied(const std::string& reason) {
  return "设置未应用，已尝试恢复旧输出：" + reason;
}

}  // namespace lumetra
