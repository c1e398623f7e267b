#include "controllers/controller_catalog.hpp"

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
  for (const nlohmann::json& row : *rows) {
    if (!row[0].is_string() || !row[1].is_string() || !row[2].is_array()) {
      return std::unexpected(std::string("a row does not hold an id, a label and a key list"));
    }
    ControllerCatalogRow entry{row[0].get<std::string>(), row[1].get<std::string>(), {}};
    for (const nlohmann::json& key : row[2]) {
      if (!key.is_string()) return std::unexpected(std::string("a default key is not a text"));
      entry.default_keys.push_back(key.get<std::string>());
    }
    catalog.push_back(std::move(entry));
  }
  return catalog;
}

}  // namespace

std::vector<ControllerCatalogRow> read_controller_catalog() {
  return catalog_or_abort(parse_controller_catalog(controller_catalog_text), "controller catalog");
}

std::map<std::string, std::vector<std::string>> read_controller_default_bindings() {
  std::map<std::string, std::vector<std::string>> bindings;
  for (ControllerCatalogRow& row : read_controller_catalog()) bindings.emplace(row.id, std::move(row.default_keys));
  return bindings;
}

}  // namespace lumetra
