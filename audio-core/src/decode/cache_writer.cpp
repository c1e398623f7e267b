#include "decode/cache_writer.hpp"

#include <cstring>
#include <limits>

#include "cache_file/cache_file.hpp"

namespace lumetra {
namespace {

constexpr std::size_t kBufferBytes = 1'048'576;
constexpr std::uint64_t kAddressLimit = std::uint64_t{1} << 61;

std::expected<void, std::string> remember(CacheWriter& writer, std::string text) {
  writer.last_cache_error = text;
  return std::unexpected(std::move(text));
}

}  // namespace

CacheWriter::CacheWriter(UniqueFd cache_file) : file(std::move(cache_file)) { buffer.reserve(kBufferBytes); }

std::expected<void, std::string> append_cache_samples(CacheWriter& writer, std::uint16_t channels,
                                                      std::span<const float> samples) {
  const std::uint64_t n = samples.size();
  if (n > std::numeric_limits<std::uint64_t>::max() - writer.total_samples) {
    return remember(writer, "音频长度超出地址空间");
  }
  writer.total_samples += n;
  if (writer.total_samples >= kAddressLimit) return remember(writer, "音频缓存超出64位地址空间");

  auto bytes = std::as_bytes(samples);
  while (!bytes.empty()) {
    const std::size_t room = kBufferBytes - writer.buffer.size();
    const std::size_t take = std::min(room, bytes.size());
    writer.buffer.insert(writer.buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (writer.buffer.size() == kBufferBytes) {
      if (auto flushed = flush_cache_writer(writer); !flushed) {
        return remember(writer, "音频缓存写入失败，请检查本机磁盘剩余空间：" + flushed.error());
      }
    }
  }
  writer.peaks.fold(samples, channels);
  return {};
}

std::expected<void, std::string> flush_cache_writer(CacheWriter& writer) {
  auto written = write_all(writer.file.get(), writer.buffer);
  writer.buffer.clear();
  return written;
}

}  // namespace lumetra
