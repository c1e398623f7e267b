/*
 * Holds the catalog against a second, hand-written copy of its rows, then checks the map derived
 * from it and its separation from the shortcut catalog. A row changed in the embedded text needs
 * the same change here.
 */
#include "controllers/controller_catalog.hpp"

#include "shortcuts/key_combination.hpp"
#include "shortcuts/shortcut_catalog.hpp"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(ControllerCatalog, HoldsTheTenRowsInCatalogOrder) {
  struct Row {
    const char* id;
    const char* label;
    std::vector<std::string> keys;
  };
  const Row expected[] = {
      {"toggle", "播放 / 暂停", {"MediaPlayPause"}},
      {"play", "播放 / 继续", {"MediaPlay"}},
      {"pause", "暂停", {"MediaPause"}},
      {"stop", "停止并回入点", {"MediaStop"}},
      {"previous", "上一曲", {"MediaTrackPrevious"}},
      {"next", "下一曲", {"MediaTrackNext"}},
      {"volumeUp", "节目音量增加", {"AudioVolumeUp"}},
      {"volumeDown", "节目音量减少", {"AudioVolumeDown"}},
      {"mute", "节目静音 / 恢复", {"AudioVolumeMute"}},
      {"fade", "渐停", {}},
  };
  const auto catalog = read_controller_catalog();
  // ASSERT ends the test on a size mismatch, because the loop indexes `expected` by the catalog's
  // size.
  ASSERT_EQ(catalog.size(), std::size(expected));
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    EXPECT_EQ(catalog[i].id, expected[i].id);
    EXPECT_EQ(catalog[i].label, expected[i].label);
    EXPECT_EQ(catalog[i].default_keys, expected[i].keys);
    // Default keys must also be accepted by the shortcut parser; a row without keys skips this
    // check.
    for (const std::string& key : catalog[i].default_keys) EXPECT_TRUE(parse_shortcut(key, false)) << key;
  }
}

TEST(ControllerCatalog, DefaultBindingsAreOrderedById) {
  std::vector<std::string> ids;
  for (const auto& [id, keys] : read_controller_default_bindings()) ids.push_back(id);
  // std::map sorts ids by byte value, so catalog order is lost and "volumeDown" precedes
  // "volumeUp".
  EXPECT_EQ(ids, (std::vector<std::string>{"fade", "mute", "next", "pause", "play", "previous", "stop", "toggle",
                                           "volumeDown", "volumeUp"}));
}

TEST(ControllerCatalog, IsANameSpaceOfItsOwnBesideTheShortcutCatalog) {
  std::string controller_label;
  for (const ControllerCatalogRow& row : read_controller_catalog()) {
    if (row.id == "volumeUp") controller_label = row.label;
  }
  std::string shortcut_label;
  for (const ShortcutCatalogRow& row : load_builtin_shortcut_catalog()) {
    if (row.id == "volumeUp") shortcut_label = row.label;
  }
  // Both labels start empty, so an id missing from either catalog fails here too.
  EXPECT_EQ(controller_label, "节目音量增加");
  EXPECT_EQ(shortcut_label, "主音量增加");
}

}  // namespace
}  // namespace lumetra
