/*
 * Turns a fixed catalog text into rows of JSON values and ends the process if that fails.
 * read_catalog_rows stops at the first error and returns no partial rows; catalog_or_abort hands
 * that error to abort_on_broken_catalog.
 */
#include "shortcuts/catalog_text.hpp"

#include "json/json_cursor.hpp"
#include "json/json_messages.hpp"

#include <cstdio>
#include <cstdlib>

namespace lumetra {

std::expected<std::vector<JsonArray>, std::string> read_catalog_rows(std::string_view text, std::size_t fields) {
  auto document = parse_json_value(text);
  if (!document) return std::unexpected(document.error());
  auto* rows = std::get_if<JsonArray>(&document->data);
  if (rows == nullptr) return std::unexpected(invalid_type(describe_json_value(*document), "a sequence"));
  const std::string row_expectation = "an array of " + std::to_string(fields) + " elements";
  std::vector<JsonArray> catalog;
  for (JsonValue& row : *rows) {
    auto* elements = std::get_if<JsonArray>(&row.data);
    if (elements == nullptr) return std::unexpected(invalid_type(describe_json_value(row), row_expectation));
    if (elements->size() != fields) return std::unexpected(invalid_length(elements->size(), row_expectation));
    // Moving is fine because document is local and this row is not read again.
    catalog.push_back(std::move(*elements));
  }
  return catalog;
}

void abort_on_broken_catalog(std::string_view context, const std::string& error) {
  // The precision limits the output to the view's length, since a string_view need not end in a
  // null byte.
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(context.size()), context.data(), error.c_str());
  std::abort();
}

}  // namespace lumetra
