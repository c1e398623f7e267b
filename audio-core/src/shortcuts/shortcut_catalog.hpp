#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

/// One keyboard action of the workbench.
struct ShortcutCatalogRow {
  std::string id;
  std::string label;
  std::string group;
  /// Key-combination text used when the settings do not replace it; none for a few actions.
  std::optional<std::string> default_key;
};

/// The shortcut ids whose keys `PlaybackSettings` carries, paired with playKey, stopKey, fadeKey.
inline constexpr std::array<std::string_view, 3> playback_shortcut_ids = {"play", "stop", "fade"};

/// The built-in catalog's fixed JSON text: an array of [id, label, group, default key or null].
extern const std::string_view builtin_shortcut_catalog_text;

/// The 45 rows in catalog order, read from the fixed text on first use and kept for the
/// process. Concurrent first callers wait for the one reading it; later calls never block.
/// A text that fails to read is a build defect and ends the process.
const std::vector<ShortcutCatalogRow>& load_builtin_shortcut_catalog();

}  // namespace lumetra
