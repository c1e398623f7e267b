#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

/// Reads a fixed catalog text: one JSON array of arrays that each hold exactly `fields` values,
/// followed by nothing but white space. Fails with the reader's description.
std::expected<std::vector<nlohmann::json>, std::string> read_catalog_rows(std::string_view text,
                                                                          std::size_t fields);

/// The read catalog; a catalog that fails to read is a defect of the build, so this reports
/// "<context>: <error>" on standard error and ends the process.
template <class T>
T catalog_or_abort(std::expected<T, std::string> catalog, std::string_view context);

[[noreturn]] void abort_on_broken_catalog(std::string_view context, const std::string& error);

template <class T>
T catalog_or_abort(std::expected<T, std::string> catalog, std::string_view context) {
  if (!catalog) abort_on_broken_catalog(context, catalog.error());
  return std::move(*catalog);
}

}  // namespace lumetra
