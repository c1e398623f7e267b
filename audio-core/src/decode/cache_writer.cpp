#include "decode/cache_writer.hpp"

#include <cstring>
#include <limits>

#include "cache_file/cache_file.hpp"

namespace lumetra {
namespace {

constexpr std::size_t kBufferBytes = 1'048'576;
// The buffer goes to the file in pieces of this size. The page cache sizes its folios after the writes it
// is given: 1 MiB writes take contiguous 1 MiB blocks, which with every source held come from free memory
// untouched for a while, and a virtual machine that hands such blocks back to its host pays a host fault
// for each of their pages, which triples an import. Small folios come from memory at hand.
constexpr std::size_t kWritePieceBytes = 32'768;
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
  std::span<const std::byte> pending(writer.buffer);
  std::expected<void, std::string> written;
  while (written && !pending.empty()) {
    const std::size_t n = std::min(kWritePieceBytes, pending.size());
    written = write_all(writer.file.get(), pending.first(n));
    pending = pending.subspan(n);
  }
  writer.buffer.clear();
  return written;
}

}  // namespace lumetra
