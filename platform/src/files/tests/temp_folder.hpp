#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumetra::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempFolder {
  std::filesystem::path path;

  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  /// Names of the entries in the folder, sorted.
  std::vector<std::string> entries() const;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace lumetra::testing
