/*
 * Takes one source from its path to a mapped and checked cache file. Either decoder fills the same
 * CacheWriter, which counts samples, gathers peaks and buffers bytes. The buffer is then flushed,
 * the file mapped and the result checked, in that order. Each failure carries a flag by which
 * choose_and_decode decides whether a failed native decode is worth a second try.
 */
#include "decode/decode_to_cache.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "cache_file/cache_file.hpp"
#include "decode/audio_cache_file.hpp"
#include "decode/cache_writer.hpp"
#include "decode/native_decode.hpp"
#include "decode/sample_conversion.hpp"
#include "files/os_error.hpp"
#include "process/path_text.hpp"

namespace lumetra {
namespace {

DecodeFailure final_failure(std::string message) { return {true, std::move(message)}; }

// A path error while the cache failed to take samples is really a cache failure.
DecodeFailure path_failure(const CacheWriter& writer, std::string message) {
  if (writer.last_cache_error) return final_failure(*writer.last_cache_error);
  // Not final: the source was the trouble, so the other decoder may still manage it.
  return {false, std::move(message)};
}

std::expected<DecodedFormat, std::string> decode_compat(std::string_view source_path, CacheWriter& writer,
                                                        const CompatDecoder& compat,
                                                        std::optional<std::string>& warning) {
  std::vector<float> converted;
  converted.reserve(8192);
  std::uint64_t received = 0;
  auto sink = [&](const CompatStreamHeader& header,
                  std::span<const double> block) -> std::expected<void, std::string> {
    if (block.size() > std::numeric_limits<std::uint64_t>::max() - received) {
      return std::unexpected(std::string("采样长度溢出"));
    }
    received += block.size();
    // The output must match the block's length, as round_to_f32 writes that many values. Capacity
    // is kept between calls, so a block no larger than an earlier one allocates nothing.
    converted.resize(block.size());
    // A finite f64 can still lie outside the f32 range: 1e39 becomes infinity and fails here,
    // before the block reaches the cache.
    if (!round_to_f32(block, converted)) return std::unexpected(std::string("音频采样超出播放范围"));
    return append_cache_samples(writer, static_cast<std::uint16_t>(header.channels), converted);
  };
  auto run = run_compat_process(compat, source_path, CompatRunKind::Full, sink);
  if (!run) return std::unexpected(run.error());
  warning = std::move(run->warning);
  return DecodedFormat{run->header.sample_rate, static_cast<std::uint16_t>(run->header.channels)};
}

}  // namespace

std::expected<DecodedFile, DecodeFailure> decode_to_cache(std::string_view source_path,
                                                          const std::filesystem::path& cache_folder, DecodePath path,
                                                          const CompatDecoder& compat) {
  if (path_has_nul(source_path) || path_has_nul(cache_folder.native())) {
    return std::unexpected(DecodeFailure{false, nul_in_path_text()});
  }
  std::error_code error;
  // An existing folder is no error here.
  std::filesystem::create_directories(cache_folder, error);
  if (error) return std::unexpected(final_failure("无法建立音频缓存目录：" + os_error_text(error.value())));
  auto file = create_cache_file(cache_folder);
  if (!file) return std::unexpected(final_failure("无法创建音频缓存，请检查本机磁盘空间及权限：" + file.error()));

  // The writer owns the file from here on, so an early return below gives it up together with the
  // writer.
  CacheWriter writer(std::move(*file));
  std::optional<std::string> warning;
  std::expected<DecodedFormat, std::string> format;
  if (path == DecodePath::Compat) {
    if (!compat.program) {
      return std::unexpected(DecodeFailure{false, "兼容解码组件未安装；请使用包含解码组件的完整安装包"});
    }
    format = decode_compat(source_path, writer, compat, warning);
  } else {
    format = decode_native(source_path, writer);
  }
  if (!format) return std::unexpected(path_failure(writer, format.error()));
  // A decoder may succeed without yielding a sample. The failure is not final, so an empty native
  // decode can be retried on the compatibility path.
  if (writer.total_samples == 0) return std::unexpected(DecodeFailure{false, "音频没有可播放的采样数据"});
  // Appending writes only full buffers of 1,048,576 bytes. After 300,000 samples (1,200,000 bytes)
  // the last 151,424 bytes are still in memory and must reach the file before it is mapped.
  if (auto flushed = flush_cache_writer(writer); !flushed) {
    return std::unexpected(final_failure("音频缓存写入失败：" + flushed.error()));
  }

  auto mapped = map_cache_file(std::move(writer.file), finish_peaks(std::move(writer.peaks)));
  if (!mapped) return std::unexpected(final_failure(mapped.error()));
  // The span points into the mapping, which the shared pointer beside it keeps alive.
  SampleStore store(*mapped, (*mapped)->samples());
  if (auto checked = check_pcm(store, format->sample_rate, format->channels); !checked) {
    return std::unexpected(DecodeFailure{false, checked.error()});
  }
  return DecodedFile{
      .source = DecodedSource{std::move(store), format->sample_rate, format->channels},
      .decode_warning = path == DecodePath::Compat ? std::move(warning) : std::nullopt,
      .decoder = "",
  };
}

std::expected<void, std::string> check_pcm(const SampleStore& store, std::uint32_t sample_rate, std::uint16_t channels) {
  const std::unexpected<std::string> invalid(std::string("Invalid PCM: expected nonempty finite mono/stereo data"));
  if (sample_rate == 0 || (channels != 1 && channels != 2)) return invalid;
  const auto samples = store.samples;
  // The channel check above rules out a zero divisor. Seven stereo samples fail here, as they end
  // in half a frame.
  if (samples.empty() || samples.size() % channels != 0) return invalid;
  // Both decode paths reject non-finite samples before appending them, so scanning a mapped store
  // would only read the whole file back.
  if (std::holds_alternative<SampleStore::Memory>(store.owner)) {
    for (float value : samples) {
      if (!std::isfinite(value)) return invalid;
    }
  }
  return {};
}

}  // namespace lumetra
