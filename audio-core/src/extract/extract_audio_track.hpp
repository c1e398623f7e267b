#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "decode/decode_to_cache.hpp"

namespace lumetra {

/// The saved WAV file of a video's audio and the decoded audio it holds.
struct ExtractedAudio {
  std::filesystem::path path;
  DecodedFile audio;
};

/// Decodes the video's audio track into the cache and saves it, unchanged, as a new 32-bit
/// float WAV file in `extraction_folder`, never replacing a file. Blocking; runs on a worker
/// thread, touches no shared state. On failure nothing of it remains.
std::expected<ExtractedAudio, std::string> extract_audio_track(std::string_view video_path,
                                                               const std::filesystem::path& extraction_folder,
                                                               const std::filesystem::path& cache_folder);

/// The folder extracted audio goes to inside the application's data folder.
std::filesystem::path extraction_folder(const std::filesystem::path& data_folder);

/// The first 48 characters of `text`, control and reserved file-name characters as "_".
std::string sanitize_file_stem(std::string_view text);

/// The stem of a saved file's name for `video_path`: sanitised, dots and spaces trimmed, "视频" when empty.
std::string extract_file_stem(std::string_view video_path);

/// The file name of try `n` (1 to 2000) for a stem.
std::string extract_file_name(const std::string& stem, unsigned n);

/// Refuses sample data of 2^32 − 128 bytes or more ("提取的 WAV 超过 4 GiB，请先分段视频再导入").
std::expected<void, std::string> check_extract_size(std::uint64_t samples);

/// The refusal when a saved file's path gives no name for its source.
std::string extract_name_error();

}  // namespace lumetra
