#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"

namespace lumetra {

/// Reads a fixed catalog text with the JSON reader: one array of arrays that each hold exactly
/// `fields` values, then nothing but white space. Fails with the reader's message.
std::expected<std::vector<JsonArray>, std::string> read_catalog_rows(std::string_view text, std::size_t fields);

/// Reports "<context>: <error>" on standard error and ends the process: a fixed catalog that
/// does not read is a defect of the build.
[[noreturn]] void abort_on_broken_catalog(std::string_view context, const std::string& error);

/// The read catalog, or the end of the process through `abort_on_broken_catalog`.
template <class T>
T catalog_or_abort(std::expected<T, std::string> catalog, std::string_view context) {
  if (!catalog) abort_on_broken_catalog(context, catalog.error());
  return std::move(*catalog);
}

}  // namespace lumetra
