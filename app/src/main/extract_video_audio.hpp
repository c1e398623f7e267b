#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "decode/source_table.hpp"
#include "main/backend.hpp"

namespace lumetra {

/// Where the program's roaming data lives; resolved afresh on every extraction.
using RoamingFolder = std::function<std::expected<std::filesystem::path, std::string>()>;

/// Body of `extract_video_audio`: refuses while a clip plays, saves the video's audio as a new WAV file in the
/// extraction folder and registers the decoded audio as a source whose file is that WAV, remembered in the
/// import memo under it. Blocking pool; the engine lock is held only for the playing test.
std::expected<ImportedAudio, std::string> extract_video_audio(Backend& backend, const std::string& video_path,
                                                              const RoamingFolder& roaming);

}  // namespace lumetra
