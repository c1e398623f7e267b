/*
 * Feeds `read_wav_pcm_layout` WAV files made by sox, some then damaged or extended in memory, and
 * checks which ones get a layout and what it says. Each case loads a base file, applies its change
 * to the bytes, writes them out as a new file and reads the layout through a file descriptor. The
 * changes patch fixed header offsets, so they depend on the plain 44-byte header that is asserted
 * before the table.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fixture_files.hpp"
#include "precise_edit/wav_pcm_layout.hpp"

namespace lumetra {
namespace {

using Bytes = std::vector<std::uint8_t>;

class WavPcmLayoutRead : public lumetra::testing::FixtureFolder {
 protected:
  std::optional<WavPcmLayout> layout_of(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open is recorded without stopping, as this function returns a value and so cannot
    // use a fatal assertion.
    EXPECT_GE(fd, 0) << path;
    auto layout = read_wav_pcm_layout(fd);
    ::close(fd);
    return layout;
  }

  // An existing file of that name is emptied first, which lets the cases share one name. The
  // temporary stream closes at the end of its statement, so the bytes are on file before the path
  // is returned.
  std::string write(const std::string& name, const Bytes& bytes) {
    std::ofstream(at(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    return at(name);
  }
};

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  // Lowest byte first, as WAV stores numbers: 1918 becomes 7E 07 00 00. The four bytes must
  // already exist.
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Adds a tag, a size and that many filler bytes. The RIFF size at the front is left alone and no
// pad byte is added, so `size` should be even.
void append_chunk(Bytes& bytes, const char* tag, std::uint32_t size) {
  bytes.insert(bytes.end(), tag, tag + 4);
  bytes.resize(bytes.size() + 4);
  put_u32(bytes, bytes.size() - 4, size);
  bytes.resize(bytes.size() + size, 0x11);
}

// Each file is made by sox, then changed; a layout is reported only where reading the data chunk
// gives what a whole decode would, every other shape is left to the decoder.
TEST_F(WavPcmLayoutRead, OnlyFilesWhoseDataChunkIsTheWholeDecodeHaveALayout) {
  run("sox -n -r 48000 -c 2 -b 16 -e signed-integer '" + at("s16.wav") + "' synth 480s sine 440");
  run("sox -n -r 44100 -c 2 -b 24 -e signed-integer '" + at("s24.wav") + "' synth 0.01 sine 440");
  // 481 one-byte samples make an odd data size, which tests that the pad byte after them is not
  // counted as a frame.
  run("sox -n -r 48000 -c 1 -b 8 -e unsigned-integer '" + at("u8.wav") + "' synth 481s sine 440");
  run("sox -n -r 48000 -c 2 -b 32 -e floating-point '" + at("f32.wav") + "' synth 480s sine 440");
  const Bytes s16 = read_bytes(at("s16.wav"));
  // The cases below patch byte 32, the block align, and byte 40, the data size; both offsets hold
  // only for this header.
  ASSERT_EQ(s16.size(), 44u + 480u * 4u);

  const std::function<void(Bytes&)> keep = [](Bytes&) {};
  // Expected layouts list data offset, frames, sample rate, channels and bytes per sample. The
  // 24-bit file has the longer extensible header, so its data starts at 80, and 0.01 s at 44100 is
  // 441 frames. The partial frame case declares 1918 bytes, which 4-byte frames do not divide; the
  // block align case says 8 where two 16-bit samples fill 4.
  const struct {
    const char* name;
    std::string path;
    std::function<void(Bytes&)> change;
    std::optional<WavPcmLayout> expected;
  } cases[] = {
      {"plain 16-bit", at("s16.wav"), keep, WavPcmLayout{44, 480, 48000, 2, 2}},
      {"extensible 24-bit", at("s24.wav"), keep, WavPcmLayout{80, 441, 44100, 2, 3}},
      {"odd length 8-bit", at("u8.wav"), keep, WavPcmLayout{44, 481, 48000, 1, 1}},
      {"a chunk after the data", at("s16.wav"), [](Bytes& b) { append_chunk(b, "LIST", 10); },
       WavPcmLayout{44, 480, 48000, 2, 2}},
      {"float", at("f32.wav"), keep, std::nullopt},
      {"cut short", at("s16.wav"), [](Bytes& b) { b.resize(b.size() - 100); }, std::nullopt},
      {"a second data chunk", at("s16.wav"), [](Bytes& b) { append_chunk(b, "data", 8); }, std::nullopt},
      {"a partial last frame", at("s16.wav"), [](Bytes& b) { put_u32(b, 40, 480 * 4 - 2); }, std::nullopt},
      {"a streamed length", at("s16.wav"), [](Bytes& b) { put_u32(b, 40, 0xFFFFFFFF); }, std::nullopt},
      {"no samples", at("s16.wav"), [](Bytes& b) { put_u32(b, 40, 0), b.resize(44); }, std::nullopt},
      {"a block align the samples do not fill", at("s16.wav"), [](Bytes& b) { b[32] = 8; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = read_bytes(c.path);
    c.change(bytes);
    const auto layout = layout_of(write("case.wav", bytes));
    ASSERT_EQ(layout.has_value(), c.expected.has_value());
    // Past the assertion above, a missing layout was the expected one, so there are no fields to
    // compare.
    if (!layout) continue;
    EXPECT_EQ(layout->data_offset, c.expected->data_offset);
    EXPECT_EQ(layout->frames, c.expected->frames);
    EXPECT_EQ(layout->sample_rate, c.expected->sample_rate);
    EXPECT_EQ(layout->channels, c.expected->channels);
    EXPECT_EQ(layout->sample_bytes, c.expected->sample_bytes);
  }
}

}  // namespace
}  // namespace lumetra
