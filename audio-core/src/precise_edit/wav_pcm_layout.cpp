#include "precise_edit/wav_pcm_layout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "files/read_at.hpp"

namespace lumetra {
namespace {

constexpr int kMostChunks = 1024;
constexpr unsigned char kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t le16(const unsigned char* b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }
std::uint32_t le32(const unsigned char* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

struct Chunk {
  char tag[4];
  std::uint32_t size = 0;
};

std::optional<Chunk> read_chunk(int fd, std::uint64_t offset) {
  unsigned char head[8];
  if (!read_at(fd, offset, head, sizeof head)) return std::nullopt;
  Chunk chunk;
  std::memcpy(chunk.tag, head, 4);
  chunk.size = le32(head + 4);
  return chunk;
}

bool tag_is(const Chunk& chunk, const char* tag) { return std::memcmp(chunk.tag, tag, 4) == 0; }

// The format chunk of plain or extensible integer PCM at 8, 16, 24 or 32 bits; the sample width the
// decoder derives (from the valid bits of an extensible chunk) must be the container's.
bool read_pcm_format(int fd, std::uint64_t offset, const Chunk& chunk, WavPcmLayout& layout) {
  unsigned char fmt[40];
  if (chunk.size < 16 || !read_at(fd, offset + 8, fmt, chunk.size >= 40 ? 40 : 16)) return false;
  const unsigned tag = le16(fmt);
  const unsigned block_align = le16(fmt + 12);
  const unsigned bits = le16(fmt + 14);
  unsigned decoded_bits = bits;
  if (tag == 0xFFFE) {
    if (chunk.size < 40 || le16(fmt + 16) < 22 || std::memcmp(fmt + 24, kPcmSubformat, 16) != 0) return false;
    if (le16(fmt + 18) != 0) decoded_bits = le16(fmt + 18);
  } else if (tag != 1) {
    return false;
  }
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if ((decoded_bits + 7) / 8 != bits / 8) return false;
  layout.channels = le16(fmt + 2);
  layout.sample_rate = le32(fmt + 4);
  layout.sample_bytes = bits / 8;
  return layout.channels > 0 && block_align == layout.frame_bytes();
}

// After the data chunk the decoder looks for another one when it runs out; the walk it makes, from the
// chunk's unpadded end, must find none.
bool no_data_chunk_follows(int fd, std::uint64_t offset, std::uint64_t file_size) {
  for (int chunks = 0; chunks < kMostChunks; ++chunks) {
    char tag[4];
    if (offset + 4 <= file_size && read_at(fd, offset, tag, 4) && std::memcmp(tag, "data", 4) == 0) return false;
    if (offset + 8 > file_size) return true;
    auto chunk = read_chunk(fd, offset);
    if (!chunk) return false;
    offset += 8 + std::uint64_t{chunk->size};
    offset += offset & 1;
  }
  return false;
}

}  // namespace

std::optional<WavPcmLayout> read_wav_pcm_layout(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size < 12) return std::nullopt;
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  unsigned char riff[12];
  if (!read_at(fd, 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  WavPcmLayout layout;
  bool format = false;
  std::uint64_t data_size = 0;
  std::uint64_t offset = 12;
  // The chunk walk of the decoder's header read: the first format chunk counts, a second data chunk would
  // replace the first, and chunks that add streams or codecs are left to a decode.
  for (int chunks = 0; offset + 8 <= file_size; ++chunks) {
    auto chunk = read_chunk(fd, offset);
    if (!chunk || chunks == kMostChunks || tag_is(*chunk, "SMV0") || tag_is(*chunk, "XMA2")) return std::nullopt;
    if (tag_is(*chunk, "fmt ") && !format) {
      if (!read_pcm_format(fd, offset, *chunk, layout)) return std::nullopt;
      format = true;
    } else if (tag_is(*chunk, "data")) {
      if (layout.data_offset != 0 || chunk->size == 0 || chunk->size == 0xFFFFFFFF) return std::nullopt;
      layout.data_offset = offset + 8;
      data_size = chunk->size;
    }
    const std::uint64_t next = offset + 8 + std::uint64_t{chunk->size};
    if (next >= file_size) break;
    offset = next + (next & 1);
  }
  if (!format || layout.data_offset == 0 || layout.data_offset + data_size > file_size) return std::nullopt;
  if (data_size % layout.frame_bytes() != 0) return std::nullopt;
  if (!no_data_chunk_follows(fd, layout.data_offset + data_size, file_size)) return std::nullopt;
  layout.frames = data_size / layout.frame_bytes();
  return layout;
}

}  // namespace lumetra
