#include "updater/updater.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "files/app_folders.hpp"
#include "json/json_cursor.hpp"
#include "preferences/accepted_state.hpp"
#include "updater/updater_log.hpp"

namespace lumetra {
namespace {

constexpr std::string_view kNotChecked = "尚未检查更新";
constexpr std::string_view kCorrupt = "更新配置损坏，更新已停用；请保留文件并联系发行方恢复";
constexpr std::string_view kNotConfigured = "更新服务尚未配置，请联系发行方";

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

// A parsed JSON text with the white space between its tokens removed; strings stay byte for byte.
std::string compact_json(std::string_view text) {
  std::string out;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

// The result of the newest install transaction; any failure on the way gives none.
std::optional<std::string> newest_install_result(const std::filesystem::path& updates_folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(updates_folder, error);
  if (error) return std::nullopt;
  std::optional<std::filesystem::path> newest;
  for (auto it = std::filesystem::begin(entries); it != std::filesystem::end(entries); it.increment(error)) {
    if (error) return std::nullopt;
    const auto path = it->path();
    if (!path.filename().string().starts_with("transaction-")) continue;
    if (!newest || path > *newest) newest = path;
  }
  if (!newest) return std::nullopt;
  auto text = read_whole_file(*newest / "result.json");
  if (!text) return std::nullopt;
  std::string_view json = *text;
  if (json.starts_with("\xEF\xBB\xBF")) json.remove_prefix(3);
  if (!parse_json_value(json)) return std::nullopt;
  return compact_json(json);
}

}  // namespace

std::string operation_failed_line(std::string_view text) {
  std::string line = "operation_failed " + std::string(text);
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return line;
}

std::expected<std::filesystem::path, std::string> default_updates_folder() {
  auto roaming = roaming_data_folder();
  if (!roaming) return std::unexpected(roaming.error());
  return *roaming / "updates";
}

std::unique_ptr<Updater> open_updater(UpdaterConfig config, std::filesystem::path updates_folder,
                                      std::string_view running_version) {
  const auto file = updates_folder / kPreferencesFileName;
  const auto text = read_whole_file(file);
  std::optional<Preferences> read;
  if (text) {
    if (auto parsed = read_update_preferences(*text)) read = std::move(*parsed);
  }
  const bool known_channel = read && (read->channel == "stable" || read->channel == "beta");
  const bool own_installation = known_channel && text->find("\"installation\"") != std::string::npos;
  Preferences preferences = known_channel ? std::move(*read) : default_update_preferences();
  if (const auto kept_text = read_whole_file(updates_folder / kAcceptedStateFileName)) {
    if (const auto kept = read_accepted_state(*kept_text))
      preferences = with_accepted_state(std::move(preferences), *kept, own_installation);
  }

  // A file that exists but cannot be read back is kept for the publisher and turns updates off; a file
  // naming an unknown channel is merely replaced by defaults in memory.
  std::error_code error;
  bool corrupt = false;
  if (std::filesystem::exists(file, error)) {
    const auto again = read_whole_file(file);
    corrupt = !again || !read_update_preferences(*again);
  }
  const bool has_configuration = !config.endpoint.empty() && !config.publicKey.empty();

  UpdaterState state;
  UpdateStatus& status = state.status;
  status.configured = has_configuration && !corrupt;
  status.testSource = config.testSource;
  status.supported = true;
  status.current = std::string(running_version);
  status.phase = UpdatePhase::Idle;
  status.message = std::string(!has_configuration ? kNotConfigured : corrupt ? kCorrupt : kNotChecked);
  status.preferences = std::move(preferences);
  status.lastResult = newest_install_result(updates_folder);
  return std::make_unique<Updater>(std::move(config), std::move(updates_folder), std::move(state));
}

std::expected<UpdateStatus, std::string> update_status(Updater& updater) {
  auto guard = updater.state.lock();
  if (!guard) return std::unexpected(guard.error());
  return (*guard)->status;
}

void emit_update_status(Updater& updater, const UpdateEventSink& sink) {
  std::string json;
  {
    auto guard = updater.state.lock();
    if (!guard) return;
    json = update_status_json((*guard)->status);
  }
  if (sink) sink(json);
}

std::expected<UpdateStatus, std::string> finish_update_operation(Updater& updater, const UpdateEventSink& sink,
                                                                 const std::expected<void, std::string>& outcome) {
  UpdateStatus copy;
  {
    auto guard = updater.state.lock();
    if (!guard) return std::unexpected(guard.error());
    UpdaterState& state = **guard;
    state.busy = false;
    if (!outcome) {
      state.status.phase = UpdatePhase::Error;
      state.status.message = outcome.error();
      append_updater_log(updater.updatesFolder, operation_failed_line(outcome.error()));
    }
    copy = state.status;
  }
  emit_update_status(updater, sink);
  return copy;
}

}  // namespace lumetra
