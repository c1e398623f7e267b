/*
 * Builds per-user folder paths from environment variables and asks the kernel where the running
 * program lies. Both data-folder calls go through one helper that tries their own variable, then
 * HOME, and appends the application identifier. That route works on strings alone, so a returned
 * folder may not exist yet; the executable lookup reads a link under /proc instead.
 */
#include "files/app_folders.hpp"

#include "files/os_error.hpp"

#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace lumetra {
namespace {

// Relative values are ignored, as the base-directory convention asks.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::expected<std::filesystem::path, std::string> app_folder(const char* variable,
                                                             const char* home_default) {
  std::optional<std::filesystem::path> base = absolute_env(variable);
  if (!base) {
    std::optional<std::filesystem::path> home = absolute_env("HOME");
    if (!home) return std::unexpected(std::string("unknown path"));
    // With HOME=/home/op and ".cache" the base becomes /home/op/.cache. An unset, empty or
    // relative variable ends up here.
    base = *home / home_default;
  }
  return *base / application_identifier;
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_data_folder() {
  return app_folder("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> local_data_folder() {
  return app_folder("XDG_CACHE_HOME", ".cache");
}

std::expected<std::filesystem::path, std::string> executable_folder() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return executable.parent_path();
}

}  // namespace lumetra
