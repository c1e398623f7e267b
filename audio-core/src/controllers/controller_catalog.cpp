/*
 * Turns one embedded JSON text into typed rows of id, label and default keys. Both readers parse
 * the text anew on each call and share no state, so callers may change what they get. The bindings
 * map is built from the rows, not from the text, so both views follow the same table.
 */
#include "controllers/controller_catalog.hpp"

#include "json/json_value_readers.hpp"
#include "shortcuts/catalog_text.hpp"

namespace lumetra {

const std::string_view controller_catalog_text = R"json([
  ["toggle", "播放 / 暂停", ["MediaPlayPause"]],
  ["play", "播放 / 继续", ["MediaPlay"]],
  ["pause", "暂停", ["MediaPause"]],
  ["stop", "停止并回入点", ["MediaStop"]],
  ["previous", "上一曲", ["MediaTrackPrevious"]],
  ["next", "下一曲", ["MediaTrackNext"]],
  ["volumeUp", "节目音量增加", ["AudioVolumeUp"]],
  ["volumeDown", "节目音量减少", ["AudioVolumeDown"]],
  ["mute", "节目静音 / 恢复", ["AudioVolumeMute"]],
  ["fade", "渐停", []]
])json";

namespace {

std::expected<std::vector<ControllerCatalogRow>, std::string> parse_controller_catalog(std::string_view text) {
  auto rows = read_catalog_rows(text, 3);
  if (!rows) return std::unexpected(rows.error());
  std::vector<ControllerCatalogRow> catalog;
  for (const JsonArray& row : *rows) {
    auto id = read_string_value(row[0]);
    if (!id) return std::unexpected(id.error());
    auto label = read_string_value(row[1]);
    if (!label) return std::unexpected(label.error());
    auto keys = read_string_list_value(row[2]);
    if (!keys) return std::unexpected(keys.error());
    catalog.push_back({std::move(*id), std::move(*label), std::move(*keys)});
  }
  return catalog;
}

}  // namespace

std::vector<ControllerCatalogRow> read_controller_catalog() {
  return catalog_or_abort(parse_controller_catalog(controller_catalog_text), "controller catalog");
}

std::map<std::string, std::vector<std::string>> read_controller_default_bindings() {
  std::map<std::string, std::vector<std::string>> bindings;
  // The returned vector lives until the loop ends, so its key lists can be moved out. Were an id
  // to occur twice, emplace would keep the first row's keys. "fade" gets an entry with an empty
  // list.
  for (ControllerCatalogRow& row : read_controller_catalog()) bindings.emplace(row.id, std::move(row.default_keys));
  return bindings;
}

}  // namespace lumetra
