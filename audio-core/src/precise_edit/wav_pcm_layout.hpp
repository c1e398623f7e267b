#pragma once

#include <cstdint>
#include <optional>

namespace lumetra {

/// Where the frames of a plain integer PCM WAV lie in the file: one data chunk of whole frames of
/// little-endian 8 (unsigned), 16, 24 or 32-bit (signed) samples.
struct WavPcmLayout {
  std::uint64_t data_offset = 0;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  unsigned sample_bytes = 0;

  std::uint64_t frame_bytes() const noexcept { return std::uint64_t{channels} * sample_bytes; }
};

/// The layout of the WAV open at `fd` when a whole decode of it would yield exactly the frames of its one
/// data chunk, unchanged: the file holds the chunk whole, the chunk is whole frames and no other chunk
/// could be read as audio. Nothing for every other file, which only a decode can settle. Reads chunk
/// headers only. Blocking file I/O.
std::optional<WavPcmLayout> read_wav_pcm_layout(int fd);

}  // namespace lumetra
