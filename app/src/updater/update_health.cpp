/*
 * Confirms a start after an update by leaving a marker file in the transaction folder that the
 * command line's token selects. The startup warning, the token, the folder and the plan on disk
 * are checked in that order, and the first failure returns its text. Writing the marker comes
 * last, so a call that writes it has passed each check before it.
 */
#include "updater/update_health.hpp"

#include <array>
#include <cstdint>

#include "files/write_file_atomic.hpp"
#include "install/health_check.hpp"
#include "updater_io/stream_file.hpp"

namespace lumetra {
namespace {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = StreamFile::open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  std::string text;
  std::array<std::uint8_t, 65536> buffer;
  while (true) {
    auto got = file->read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

}  // namespace

std::expected<void, std::string> acknowledge_update_health(std::string_view startup_warning,
                                                           std::span<const std::string> arguments,
                                                           const std::expected<std::filesystem::path, std::string>& roaming_folder,
                                                           std::string_view running_version) {
  if (!startup_warning.empty()) return std::unexpected("启动存在配置/组件警告，未确认升级健康状态");
  auto token = health_token(arguments);
  if (!token) return std::unexpected(token.error());
  // The outer layer carries an error, the inner one whether a token was given; without one the
  // call succeeds before the folder or the disk is looked at.
  if (!*token) return {};
  if (!roaming_folder) return std::unexpected(roaming_folder.error());
  std::filesystem::path transaction = *roaming_folder / "updates" / ("transaction-" + **token);
  auto plan = read_whole_file(transaction / "plan.json");
  if (!plan) return std::unexpected(plan.error());
  if (auto matches = check_health_plan(*plan, running_version); !matches) return std::unexpected(matches.error());
  return write_file_atomic(transaction / kHealthMarkerName, running_version, std::nullopt);
}

}  // namespace lumetra
