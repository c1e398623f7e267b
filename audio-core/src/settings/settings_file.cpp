#include "settings/settings_file.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include "files/file_fingerprint.hpp"
#include "files/os_error.hpp"
#include "files/write_file_atomic.hpp"
#include "settings/parse_settings.hpp"
#include "settings/settings_json.hpp"
#include "settings/settings_validation.hpp"

namespace lumetra {
namespace {

constexpr const char* too_large_text = "设置文件超过限制";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file, or the OS error text; more than `limit` bytes is the too-large text, so a
// file that grows after its size was checked is still refused.
std::expected<std::string, std::string> read_settings_bytes(const std::filesystem::path& path) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(last_os_error_text());
  std::string bytes;
  char buffer[16384];
  while (true) {
    errno = 0;
    std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, got);
    if (bytes.size() > settings_file_limit) return std::unexpected(std::string(too_large_text));
    if (got < sizeof buffer) {
      if (std::ferror(file.get())) return std::unexpected(last_os_error_text());
      return bytes;
    }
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

  std::string text = settings_file_text(settings);
  // The reason is only needed to name the copy; it is never reported.
  bool valid = !unusable_reason(path, nullptr).has_value();
  bool exists = read_file_fingerprint(path).has_value();
  auto copy = copy_path(path, !exists || valid ? "backup.json" : corrupt_extension());
  return write_file_atomic(path, text, copy);
}

std::string format_settings_not_applied(const std::string& reason) {
  return "设置未应用，已尝试恢复旧输出：" + reason;
}

}  // namespace lumetra
