#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cache_file/cache_file.hpp"
#include "decode/waveform_peaks.hpp"

namespace lumetra {

/// One finished, decoded file of the audio cache: a read-only mapping of raw interleaved
/// little-endian f32 samples and the file's waveform peaks. Dropping the last reference unmaps
/// the view, which deletes the file. Immutable; read from any thread without a lock.
struct AudioCacheFile {
  ReadOnlyMapping mapping;
  std::vector<PeakPair> peaks;

  /// The samples of the mapping. Wait-free, never allocates.
  std::span<const float> samples() const noexcept;
};

/// Maps the whole cache file read-only and joins it with its peaks. Failure: "无法映射音频缓存："
/// + the system's text, or "音频缓存对齐或长度无效"; the file is then closed (and deleted).
std::expected<std::shared_ptr<const AudioCacheFile>, std::string> map_cache_file(UniqueFd file,
                                                                                std::vector<PeakPair> peaks);

}  // namespace lumetra
