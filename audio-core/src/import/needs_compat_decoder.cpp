/*
 * Decides whether a file needs the compat decoder. The extension settles it except for WAV names,
 * whose chunks are walked to the format tag; a WAV that cannot be opened or parsed counts as
 * native.
 */
#include "import/needs_compat_decoder.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "compat/compat_decoder_path.hpp"
#include "files/read_at.hpp"
#include "import/file_extension.hpp"
#include "process/regular_file.hpp"

namespace lumetra {
namespace {

constexpr std::uint64_t kLastChunkOffset = 65535;
constexpr std::uint32_t kLargestSkippedChunk = 65536;

std::uint32_t u32_le(const unsigned char* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// Integer PCM, IEEE float and extensible WAV stay native; every other format tag goes compat.
bool wav_needs_compat(std::string_view path) {
  auto file = open_regular_file(path);
  if (!file) return false;
  std::array<unsigned char, 12> riff{};
  if (!read_at(file->get(), 0, riff.data(), riff.size())) return false;
  if ((std::memcmp(riff.data(), "RIFF", 4) != 0 && std::memcmp(riff.data(), "RF64", 4) != 0) ||
      std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  std::uint64_t offset = 12;
  for (;;) {
    // Each step moves at least 8 bytes on, so this bound ends the walk even on a file of empty
    // chunks.
    if (offset > kLastChunkOffset) return false;
    std::array<unsigned char, 8> chunk{};
    if (!read_at(file->get(), offset, chunk.data(), chunk.size())) return false;
    const std::uint32_t size = u32_le(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
      if (size < 2) return false;
      std::array<unsigned char, 2> tag_bytes{};
      if (!read_at(file->get(), offset + 8, tag_bytes.data(), tag_bytes.size())) return false;
      // The tag is little-endian: bytes FE FF read as 0xFFFE and stay native.
      const unsigned tag = tag_bytes[0] | tag_bytes[1] << 8;
      return tag != 1 && tag != 3 && tag != 0xFFFE;
    }
    if (size > kLargestSkippedChunk) return false;
    // Chunks are padded to even length: size 5 at offset 12 puts the next one at 26. The 64-bit
    // sum cannot wrap.
    offset += 8 + std::uint64_t{size} + (size & 1);
  }
}

}  // namespace

bool needs_compat_decoder(std::string_view path, bool compat_installed) {
  if (!compat_installed) return false;
  const auto extension = file_extension(path);
  // Without an extension there is nothing to judge by, so the compat decoder takes the file.
  if (!extension || extension->empty()) return true;
  const std::string lower = ascii_lower(*extension);
  for (std::string_view native : {"aif", "aiff", "flac", "mp1", "mp2", "mp3", "ogg", "oga"}) {
    if (lower == native) return false;
  }
  if (lower == "wav" || lower == "wave") return wav_needs_compat(path);
  return true;
}

bool needs_compat_decoder(std::string_view path) {
  return needs_compat_decoder(path, compat_decoder_path().get() != nullptr);
}

}  // namespace lumetra
