#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumetra {

/// The settled fields of an export file's header (16-byte format chunk; "fact" for float).
struct ExportWavHeader {
  std::uint32_t riff_size = 0;
  bool is_float = false;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t bits = 0;
  std::uint32_t frames = 0;
  std::uint32_t data_size = 0;
};

/// The 44-byte (integer) or 56-byte (float) header of an export file.
std::vector<std::uint8_t> export_wav_header_bytes(const ExportWavHeader& header);

/// The 68-byte extensible 32-bit float header of an extracted file; both length fields are zero
/// until the data size is known.
std::array<std::uint8_t, 68> extensible_float_header_bytes(std::uint16_t channels, std::uint32_t sample_rate,
                                                           std::optional<std::uint32_t> data_size);

/// The RIFF size of an extensible float file holding `data_size` bytes of samples.
inline std::uint32_t extensible_riff_size(std::uint32_t data_size) { return 60 + data_size; }

/// Offsets of the two length fields of the extensible header, filled in after the samples.
inline constexpr std::uint64_t extensible_riff_size_offset = 4;
inline constexpr std::uint64_t extensible_data_size_offset = 64;

}  // namespace lumetra
