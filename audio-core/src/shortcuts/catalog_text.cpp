#include "shortcuts/catalog_text.hpp"

#include <cstdio>
#include <cstdlib>

namespace lumetra {

std::expected<std::vector<nlohmann::json>, std::string> read_catalog_rows(std::string_view text,
                                                                          std::size_t fields) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!document.is_array()) return std::unexpected(std::string("the catalog is not an array"));
  std::vector<nlohmann::json> rows;
  for (nlohmann::json& row : document) {
    if (!row.is_array() || row.size() != fields) {
      return std::unexpected("a row is not an array of " + std::to_string(fields) + " elements");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void abort_on_broken_catalog(std::string_view context, const std::string& error) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(context.size()), context.data(), error.c_str());
  std::abort();
}

}  // namespace lumetra
