/*
 * Holds the built-in shortcut catalog against a second copy written out by hand, then checks what
 * the rows must satisfy together. Default keys are compared in the canonical form from
 * parse_shortcut, for both readings of "Mod". The last test calls the loader from several threads
 * and expects a single shared catalog.
 */
#include "shortcuts/shortcut_catalog.hpp"

#include "shortcuts/key_combination.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace lumetra {
namespace {

// Plain pointers let the expected table be written as literals.
struct Row {
  const char* id;
  const char* label;
  const char* group;
  const char* key;  // nullptr: no default key
};

// The catalog as the interface carries it; both copies must stay identical row for row.
const Row expected_rows[] = {
    {"play", "播放 / 暂停", "播放", "Space"},
    {"launch", "从入点重新播放", "播放", "Enter"},
    {"pause", "暂停", "播放", "KeyP"},
    {"stop", "停止并回到入点", "播放", "KeyS"},
    {"fade", "渐停", "播放", "KeyF"},
    {"previous", "选择上一条", "播放", "ArrowUp"},
    {"next", "选择下一条", "播放", "ArrowDown"},
    {"seekBack", "向前定位 0.1 秒", "播放", "ArrowLeft"},
    {"seekForward", "向后定位 0.1 秒", "播放", "ArrowRight"},
    {"seekIn", "定位到 IN", "播放", "Home"},
    {"seekOut", "定位到 OUT", "播放", "End"},
    {"volumeUp", "主音量增加", "播放", "Equal"},
    {"volumeDown", "主音量减少", "播放", "Minus"},
    {"mute", "节目静音 / 恢复", "播放", "KeyM"},
    {"importFiles", "导入文件", "演出文件", "Mod+KeyI"},
    {"importFolder", "导入文件夹", "演出文件", "Mod+Shift+KeyI"},
    {"loadShow", "加载演出", "演出文件", "Mod+KeyO"},
    {"saveShow", "保存演出", "演出文件", "Mod+KeyS"},
    {"saveAs", "演出另存为", "演出文件", "Mod+Shift+KeyS"},
    {"newGroup", "新建节目分类", "演出文件", "Mod+KeyN"},
    {"selectAll", "全选当前列表", "选择与编辑", "Mod+KeyA"},
    {"clearSelection", "清除选择", "选择与编辑", "Escape"},
    {"delete", "删除所选素材", "选择与编辑", "Delete"},
    {"rename", "重命名素材", "选择与编辑", nullptr},
    {"undo", "撤销编辑", "选择与编辑", "Mod+KeyZ"},
    {"split", "在游标处分割", "选择与编辑", "Mod+KeyB"},
    {"queueAdd", "加入合并队列", "选择与编辑", "Mod+KeyE"},
    {"export", "导出合并音频", "选择与编辑", "Mod+Shift+KeyE"},
    {"markerIn", "游标设为 IN", "选择与编辑", "KeyI"},
    {"markerOut", "游标设为 OUT", "选择与编辑", "KeyO"},
    {"resetRegion", "恢复默认入出点（整段）", "选择与编辑", nullptr},
    {"loop", "切换单曲循环", "选择与编辑", "Mod+KeyU"},
    {"followNext", "切换播放下一首", "选择与编辑", "Mod+Shift+KeyU"},
    {"viewSmall", "小图标", "工作区", "Mod+Digit1"},
    {"viewMedium", "中图标", "工作区", "Mod+Digit2"},
    {"viewLarge", "大图标", "工作区", "Mod+Digit3"},
    {"viewList", "列表", "工作区", "Mod+Digit4"},
    {"show", "演出工作区", "工作区", "F1"},
    {"edit", "片段编辑", "工作区", "F2"},
    {"properties", "展开 / 收起素材属性", "工作区", "F3"},
    {"settings", "打开设置", "工作区", "Mod+Comma"},
    {"timecode", "时间码设置", "工作区", "Mod+Shift+KeyM"},
    {"lock", "演出锁定 / 解锁", "工作区", "Mod+KeyL"},
    {"clearPlayed", "清除已播标记", "工作区", "Mod+KeyR"},
    {"refreshDevices", "重新检测设备", "工作区", nullptr},
};

TEST(ShortcutCatalog, HoldsTheFortyFiveRowsInCatalogOrder) {
  const auto& catalog = load_builtin_shortcut_catalog();
  // Sizes must match before the loop, because the catalog's index is also used on expected_rows.
  ASSERT_EQ(catalog.size(), std::size(expected_rows));
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const Row& want = expected_rows[i];
    EXPECT_EQ(catalog[i].id, want.id) << "row " << i + 1;
    EXPECT_EQ(catalog[i].label, want.label) << "row " << i + 1;
    EXPECT_EQ(catalog[i].group, want.group) << "row " << i + 1;
    // Comparing optionals keeps a missing key apart from an empty text, and avoids building a
    // string from a null pointer.
    EXPECT_EQ(catalog[i].default_key, want.key ? std::optional<std::string>(want.key) : std::nullopt)
        << "row " << i + 1;
  }
}

// Different texts can mean one chord: "Mod+KeyA" and "Ctrl+KeyA" both become "Ctrl|KeyA" when Mod
// is Ctrl. Comparing the raw texts would miss such a clash, so both sets hold canonical texts and
// are rebuilt for each reading.
TEST(ShortcutCatalog, DefaultKeysAreDistinctAndUnreservedUnderBothReadingsOfMod) {
  for (const bool mod_is_meta : {false, true}) {
    std::set<std::string> reserved;
    if (mod_is_meta) {
      // The dereference relies on every reserved chord parsing under its own reading, which the
      // ReservedChords test checks.
      for (std::string_view chord : reserved_chords_meta) reserved.insert(*parse_shortcut(chord, true));
    } else {
      for (std::string_view chord : reserved_chords_ctrl) reserved.insert(*parse_shortcut(chord, false));
    }
    std::set<std::string> seen;
    for (const ShortcutCatalogRow& row : load_builtin_shortcut_catalog()) {
      // Several actions have no default key, and these do not count as duplicates of one another.
      if (!row.default_key) continue;
      const auto canonical = parse_shortcut(*row.default_key, mod_is_meta);
      ASSERT_TRUE(canonical) << row.id;
      // insert reports false in second when an earlier row already took the same chord.
      EXPECT_TRUE(seen.insert(*canonical).second) << row.id;
      EXPECT_FALSE(reserved.contains(*canonical)) << row.id;
    }
  }
}

TEST(ShortcutCatalog, ConcurrentFirstUsersAllSeeTheSameCompleteCatalog) {
  // The eight slots exist before any thread starts, so the vector never reallocates and each
  // thread writes its own slot without a lock.
  std::vector<const std::vector<ShortcutCatalogRow>*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // The index is captured by value because the loop goes on changing t while the threads run.
    threads.emplace_back([&, t] { seen[t] = &load_builtin_shortcut_catalog(); });
  }
  // Joining first makes the threads' writes visible to the checks below.
  for (std::thread& thread : threads) thread.join();
  for (const auto* catalog : seen) {
    // Equal addresses show that the callers share one vector, not equal copies.
    EXPECT_EQ(catalog, seen[0]);
    EXPECT_EQ(catalog->size(), 45u);
  }
}

}  // namespace
}  // namespace lumetra
