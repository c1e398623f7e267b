#pragma once

#include <memory>
#include <string>
#include <variant>

#include "source/decoded_source.hpp"

namespace lumetra {

/// What an export segment reads: the imported file itself, or a loaded source without a file.
struct ExportSource {
  struct File {
    std::string path;
  };
  struct Loaded {
    std::shared_ptr<const DecodedSource> source;
  };
  std::variant<File, Loaded> value;

  /// The file's path, or null for a loaded source.
  const std::string* file_path() const noexcept {
    const auto* file = std::get_if<File>(&value);
    return file ? &file->path : nullptr;
  }
};

}  // namespace lumetra
