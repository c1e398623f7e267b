/*
 * Joins a mapped cache file with its peaks and views the mapped bytes directly as floats, so a
 * span from samples() is valid only while its AudioCacheFile lives.
 */
#include "decode/audio_cache_file.hpp"

#include <bit>
#include <cstdint>

namespace lumetra {

static_assert(std::endian::native == std::endian::little, "the cache holds little-endian floats in host order");

std::span<const float> AudioCacheFile::samples() const noexcept {
  const auto bytes = mapping.bytes();
  return {reinterpret_cast<const float*>(bytes.data()), bytes.size() / sizeof(float)};
}

std::expected<std::shared_ptr<const AudioCacheFile>, std::string> map_cache_file(UniqueFd file,
                                                                                std::vector<PeakPair> peaks) {
  auto mapping = ReadOnlyMapping::map(std::move(file));
  if (!mapping) return std::unexpected("无法映射音频缓存：" + mapping.error());
  const auto bytes = mapping->bytes();
  // The cast in samples() relies on both checks: floats need a 4-byte boundary, and 10 bytes would
  // leave 2 over after two samples.
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % 4 != 0 || bytes.size() % 4 != 0) {
    return std::unexpected(std::string("音频缓存对齐或长度无效"));
  }
  return std::make_shared<const AudioCacheFile>(AudioCacheFile{std::move(*mapping), std::move(peaks)});
}

}  // namespace lumetra
