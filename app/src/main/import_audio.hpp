#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "decode/decode_to_cache.hpp"
#include "decode/source_table.hpp"
#include "main/backend.hpp"

namespace lumetra {

/// The blocking decode of one import: path text as received, cache folder.
using ImportDecode = std::function<std::expected<DecodedFile, std::string>(std::string, std::filesystem::path)>;

/// Body of `import_audio`: the memo's record when the file is unchanged since its last import, else a
/// decode that is registered only when the file did not change meanwhile. Blocking pool; blocks for the decode.
std::expected<ImportedAudio, std::string> import_audio(Backend& backend, const std::string& path,
                                                       const ImportDecode& decode);

/// The display name of an imported path text: its last component without the final extension.
std::string import_display_name(std::string_view path);

}  // namespace lumetra
