/*
 * Lays out WAV headers as little-endian bytes through a small cursor that appends fields to a
 * buffer sized beforehand. One builder writes the plain header of an export, the other the
 * extensible float header. The order of the calls is the file layout, so adding or moving a field
 * also changes the buffer size and the published offsets.
 */
#include "wav/wav_header.hpp"

#include <cstring>
#include <string_view>

namespace lumetra {
namespace {

// Borrows the buffer and does not check its end: the caller sizes it for every field it will
// write. `at` is the offset of the next byte.
struct ByteSink {
  std::uint8_t* out;
  std::size_t at = 0;

  void tag(std::string_view four) {
    std::memcpy(out + at, four.data(), 4);
    at += 4;
  }
  void u16(std::uint16_t v) {
    out[at++] = static_cast<std::uint8_t>(v);
    out[at++] = static_cast<std::uint8_t>(v >> 8);
  }
  // Lowest byte first: 44100 is 0xAC44 and becomes 44 AC 00 00.
  void u32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out[at++] = static_cast<std::uint8_t>(v >> shift);
  }
};

}  // namespace

std::vector<std::uint8_t> export_wav_header_bytes(const ExportWavHeader& header) {
  // 12 bytes of RIFF and WAVE, 24 of format chunk and 8 of data heading make 44; the "fact" chunk
  // adds 12.
  std::vector<std::uint8_t> bytes(header.is_float ? 56 : 44);
  ByteSink sink{bytes.data()};
  sink.tag("RIFF");
  sink.u32(header.riff_size);
  sink.tag("WAVE");
  sink.tag("fmt ");
  sink.u32(16);
  sink.u16(header.is_float ? 3 : 1);
  sink.u16(header.channels);
  sink.u32(header.sample_rate);
  sink.u32(header.byte_rate);
  // Bytes per frame, multiplied before dividing: 2 channels of 24 bits give 48 / 8 = 6.
  sink.u16(static_cast<std::uint16_t>(header.channels * header.bits / 8));
  sink.u16(header.bits);
  if (header.is_float) {
    sink.tag("fact");
    sink.u32(4);
    sink.u32(header.frames);
  }
  sink.tag("data");
  sink.u32(header.data_size);
  return bytes;
}

std::array<std::uint8_t, 68> extensible_float_header_bytes(std::uint16_t channels, std::uint32_t sample_rate,
                                                           std::optional<std::uint32_t> data_size) {
  static constexpr std::uint8_t float_subformat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::array<std::uint8_t, 68> bytes{};
  ByteSink sink{bytes.data()};
  sink.tag("RIFF");
  // With 1000 bytes of samples this is 1060: the file's 1068 bytes less the first 8.
  sink.u32(data_size ? extensible_riff_size(*data_size) : 0);
  sink.tag("WAVE");
  sink.tag("fmt ");
  // The 16 basic bytes, a 2-byte extension length and the 22-byte extension.
  sink.u32(40);
  sink.u16(0xFFFE);
  sink.u16(channels);
  sink.u32(sample_rate);
  sink.u32(sample_rate * channels * 4u);
  sink.u16(static_cast<std::uint16_t>(channels * 4));
  sink.u16(32);
  sink.u16(22);
  sink.u16(32);
  // Sets one bit per channel from the lowest up: 2 channels give 3, 6 give 0x3F.
  sink.u32((1u << channels) - 1u);
  std::memcpy(bytes.data() + sink.at, float_subformat, sizeof float_subformat);
  // The copy above bypasses the sink, so the cursor is moved by hand; otherwise "data" would
  // overwrite the subformat.
  sink.at += sizeof float_subformat;
  sink.tag("data");
  sink.u32(data_size.value_or(0));
  return bytes;
}

}  // namespace lumetra
