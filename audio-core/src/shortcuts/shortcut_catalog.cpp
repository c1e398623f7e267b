/*
 * Turns one fixed JSON text into a typed list of shortcut rows that callers share by const
 * reference. read_catalog_rows first splits the text into arrays of four values, then
 * read_shortcut_catalog converts them one by one and hands the first failure back as an error
 * text. load_builtin_shortcut_catalog passes that result through catalog_or_abort, so its callers
 * never handle an error.
 */
#include "shortcuts/shortcut_catalog.hpp"

#include "json/json_value_readers.hpp"
#include "shortcuts/catalog_text.hpp"

namespace lumetra {

// The raw string ends at the delimiter )json", so the JSON quotes need no escapes. Array order
// becomes catalog order. The view points at a literal and is set up at compile time, so other
// static initialisers can read it.
const std::string_view builtin_shortcut_catalog_text = R"json([
  ["play", "播放 / 暂停", "播放", "Space"],
  ["launch", "从入点重新播放", "播放", "Enter"],
  ["pause", "暂停", "播放", "KeyP"],
  ["stop", "停止并回到入点", "播放", "KeyS"],
  ["fade", "渐停", "播放", "KeyF"],
  ["previous", "选择上一条", "播放", "ArrowUp"],
  ["next", "选择下一条", "播放", "ArrowDown"],
  ["seekBack", "向前定位 0.1 秒", "播放", "ArrowLeft"],
  ["seekForward", "向后定位 0.1 秒", "播放", "ArrowRight"],
  ["seekIn", "定位到 IN", "播放", "Home"],
  ["seekOut", "定位到 OUT", "播放", "End"],
  ["volumeUp", "主音量增加", "播放", "Equal"],
  ["volumeDown", "主音量减少", "播放", "Minus"],
  ["mute", "节目静音 / 恢复", "播放", "KeyM"],
  ["importFiles", "导入文件", "演出文件", "Mod+KeyI"],
  ["importFolder", "导入文件夹", "演出文件", "Mod+Shift+KeyI"],
  ["loadShow", "加载演出", "演出文件", "Mod+KeyO"],
  ["saveShow", "保存演出", "演出文件", "Mod+KeyS"],
  ["saveAs", "演出另存为", "演出文件", "Mod+Shift+KeyS"],
  ["newGroup", "新建节目分类", "演出文件", "Mod+KeyN"],
  ["selectAll", "全选当前列表", "选择与编辑", "Mod+KeyA"],
  ["clearSelection", "清除选择", "选择与编辑", "Escape"],
  ["delete", "删除所选素材", "选择与编辑", "Delete"],
  ["rename", "重命名素材", "选择与编辑", null],
  ["undo", "撤销编辑", "选择与编辑", "Mod+KeyZ"],
  ["split", "在游标处分割", "选择与编辑", "Mod+KeyB"],
  ["queueAdd", "加入合并队列", "选择与编辑", "Mod+KeyE"],
  ["export", "导出合并音频", "选择与编辑", "Mod+Shift+KeyE"],
  ["markerIn", "游标设为 IN", "选择与编辑", "KeyI"],
  ["markerOut", "游标设为 OUT", "选择与编辑", "KeyO"],
  ["resetRegion", "恢复默认入出点（整段）", "选择与编辑", null],
  ["loop", "切换单曲循环", "选择与编辑", "Mod+KeyU"],
  ["followNext", "切换播放下一首", "选择与编辑", "Mod+Shift+KeyU"],
  ["viewSmall", "小图标", "工作区", "Mod+Digit1"],
  ["viewMedium", "中图标", "工作区", "Mod+Digit2"],
  ["viewLarge", "大图标", "工作区", "Mod+Digit3"],
  ["viewList", "列表", "工作区", "Mod+Digit4"],
  ["show", "演出工作区", "工作区", "F1"],
  ["edit", "片段编辑", "工作区", "F2"],
  ["properties", "展开 / 收起素材属性", "工作区", "F3"],
  ["settings", "打开设置", "工作区", "Mod+Comma"],
  ["timecode", "时间码设置", "工作区", "Mod+Shift+KeyM"],
  ["lock", "演出锁定 / 解锁", "工作区", "Mod+KeyL"],
  ["clearPlayed", "清除已播标记", "工作区", "Mod+KeyR"],
  ["refreshDevices", "重新检测设备", "工作区", null]
])json";

namespace {

// Stops at the first value that cannot be read and drops the rows built so far, so a caller gets a
// complete catalog or an error.
std::expected<std::vector<ShortcutCatalogRow>, std::string> read_shortcut_catalog(std::string_view text) {
  // The width of 4 is what makes row[0] to row[3] below valid indexes.
  auto rows = read_catalog_rows(text, 4);
  if (!rows) return std::unexpected(rows.error());
  std::vector<ShortcutCatalogRow> catalog;
  for (const JsonArray& row : *rows) {
    auto id = read_string_value(row[0]);
    if (!id) return std::unexpected(id.error());
    auto label = read_string_value(row[1]);
    if (!label) return std::unexpected(label.error());
    auto group = read_string_value(row[2]);
    if (!group) return std::unexpected(group.error());
    // The key is the one column that may be null; a null becomes an empty optional, not an error.
    auto default_key = read_optional_string_value(row[3]);
    if (!default_key) return std::unexpected(default_key.error());
    catalog.push_back({std::move(*id), std::move(*label), std::move(*group), std::move(*default_key)});
  }
  return catalog;
}

}  // namespace

// The returned reference names the same vector on every call.
const std::vector<ShortcutCatalogRow>& load_builtin_shortcut_catalog() {
  // A function-local static gives the once-only build that concurrent first callers wait on.
  static const std::vector<ShortcutCatalogRow> catalog =
      catalog_or_abort(read_shortcut_catalog(builtin_shortcut_catalog_text), "built-in shortcut catalog");
  return catalog;
}

}  // namespace lumetra
