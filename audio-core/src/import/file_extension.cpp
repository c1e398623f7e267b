/*
 * Takes the extension from a path's file name and lowers ASCII letters byte by byte, independent
 * of the locale.
 */
#include "import/file_extension.hpp"

#include <filesystem>

#include "compat/compat_stderr.hpp"

namespace lumetra {

std::optional<std::string> file_extension(std::string_view path) {
  const std::string name = std::filesystem::path(std::string(path)).filename().native();
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // ".wav" has no extension, whereas "a." passes and yields an empty one, which callers must
  // expect.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (utf8_lossy(extension) != extension) return std::nullopt;
  return extension;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace lumetra
