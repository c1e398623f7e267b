#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

/// One action that controllers and media keys can trigger.
struct ControllerCatalogRow {
  std::string id;
  std::string label;
  /// Keys used when the settings' bindings do not replace the list; may be empty.
  std::vector<std::string> default_keys;
};

/// The catalog's fixed JSON text: an array of [id, label, [default keys]].
extern const std::string_view controller_catalog_text;

/// The 10 rows in catalog order, read afresh from the fixed text. Allocates; any thread.
/// A text that fails to read is a build defect and ends the process.
std::vector<ControllerCatalogRow> read_controller_catalog();

/// The catalog as a map from action id to its default keys, read afresh. Allocates; any thread.
std::map<std::string, std::vector<std::string>> read_controller_default_bindings();

}  // namespace lumetra
