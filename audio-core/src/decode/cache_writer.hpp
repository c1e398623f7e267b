#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/waveform_peaks.hpp"
#include "process/unique_fd.hpp"

namespace lumetra {

/// The state of one decode while it writes its cache file: a 1 MiB write buffer, the sample
/// count and the peaks. One thread; exists only during the decode.
struct CacheWriter {
  UniqueFd file;
  std::vector<std::byte> buffer;  // pending bytes, flushed at 1,048,576
  std::uint64_t total_samples = 0;
  WaveformPeaks peaks;
  std::optional<std::string> last_cache_error;

  explicit CacheWriter(UniqueFd cache_file);
};

/// Appends interleaved samples to the cache file and folds them into the peaks. Blocks on the
/// file when the buffer fills. Failure texts are kept in `last_cache_error` too.
std::expected<void, std::string> append_cache_samples(CacheWriter& writer, std::uint16_t channels,
                                                      std::span<const float> samples);

/// Writes out what the buffer still holds. Failure: the system's text.
std::expected<void, std::string> flush_cache_writer(CacheWriter& writer);

}  // namespace lumetra
