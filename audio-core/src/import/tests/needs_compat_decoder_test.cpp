/*
 * Checks the choice between native and compatibility decoding against files on disk, and the
 * related extension helpers against plain strings. The fixture gives each of its tests a scratch
 * folder, and small builders assemble WAV bytes chunk by chunk, so that a table row can vary one
 * detail such as the tag, the size or the order. Table rows run in a loop with EXPECT and a label,
 * so one failing row does not hide the rest.
 */
#include "import/needs_compat_decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "import/file_extension.hpp"
#include "import/media_extensions.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// Lowest byte first, as RIFF sizes are stored. The braced list gives exactly four chars, zero
// bytes included: 20 becomes 14 00 00 00 in hex.
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
// The size counts the body alone. No pad byte is added after an odd body; a row that wants one
// appends it itself.
std::string chunk(const std::string& id, const std::string& body) { return id + le32(static_cast<std::uint32_t>(body.size())) + body; }
// The tag takes the first two bytes, low byte first, and 14 zeros fill the body up to 16 bytes.
// 0xFFFE is stored as FE FF.
std::string fmt_tag(unsigned tag) { return chunk("fmt ", std::string{static_cast<char>(tag), static_cast<char>(tag >> 8)} + std::string(14, '\0')); }
// The outer size covers the four bytes of "WAVE" and the chunks, not the magic or the size field
// itself.
std::string riff(const std::string& chunks, const std::string& magic = "RIFF") { return magic + le32(4 + chunks.size()) + "WAVE" + chunks; }

class NeedsCompatDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "lumetra-import-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string file(const std::string& name, const std::string& bytes = "") {
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the path is returned. Opening truncates, which lets rows reuse one name.
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return (folder_ / name).string();
  }
  fs::path folder_;
};

// The files are empty, so the name alone has to decide. Names without an extension, or with an
// empty one, go to the compatibility decoder.
TEST_F(NeedsCompatDecoder, ExtensionsPickThePath) {
  const struct {
    const char* name;
    bool compat;
  } cases[] = {
      {"a.mp3", false}, {"a.Mp3", false}, {"a.FLAC", false}, {"a.aif", false}, {"a.aiff", false},
      {"a.ogg", false}, {"a.oga", false}, {"a.mp1", false},  {"a.mp2", false}, {"a.opus", true},
      {"a.m4a", true},  {"a.aifc", true}, {"a.caf", true},   {".hidden", true}, {"ends.", true},
      {"noext", true},  {"x.wav.mkv", true},
  };
  for (const auto& c : cases) {
    const std::string path = file(c.name);
    EXPECT_EQ(needs_compat_decoder(path, true), c.compat) << c.name;
    EXPECT_FALSE(needs_compat_decoder(path, false)) << c.name << " goes native without the decoder";
  }
  EXPECT_TRUE(needs_compat_decoder((folder_ / "bad\xFF").string() + ".\xFE", true)) << "extension not UTF-8";
}

TEST_F(NeedsCompatDecoder, WavFilesAreJudgedByTheirFormatTag) {
  const std::string big_chunk = chunk("LIST", std::string(65537, 'x'));
  // The body starts at byte 20, so 65535 bytes push the next chunk to byte 65555, beyond the 64
  // KiB that are read.
  const std::string padding = chunk("JUNK", std::string(65535, 'x'));
  const struct {
    const char* what;
    std::string bytes;
    bool compat;
  } cases[] = {
      {"integer PCM",                    riff(fmt_tag(1)),                         false},
      {"IEEE float",                     riff(fmt_tag(3)),                         false},
      {"extensible",                     riff(fmt_tag(0xFFFE)),                    false},
      {"MS ADPCM",                       riff(fmt_tag(2)),                         true},
      {"IMA ADPCM",                      riff(fmt_tag(0x11)),                      true},
      {"A-law",                          riff(fmt_tag(6)),                         true},
      {"mu-law",                         riff(fmt_tag(7)),                         true},
      {"tag 0",                          riff(fmt_tag(0)),                         true},
      {"RF64 with ADPCM",                riff(fmt_tag(2), "RF64"),                 true},
      {"odd chunk padded",               riff(chunk("odd ", "abc") + std::string(1, '\0') + fmt_tag(2)), true},
      {"fmt after byte 65535",           riff(padding + fmt_tag(2)),               false},
      {"chunk over 64 KiB before fmt",   riff(big_chunk + fmt_tag(2)),             false},
      {"fmt too small",                  riff(chunk("fmt ", "\x02")),              false},
      {"not RIFF",                       "RIFX" + le32(20) + "WAVE" + fmt_tag(2),  false},
      {"too short",                      "RIFF",                                   false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs_compat_decoder(file("case.wav", c.bytes), true), c.compat) << c.what;
  }
  EXPECT_TRUE(needs_compat_decoder(file("upper.WAV", riff(fmt_tag(2))), true)) << "upper-case extension";
  EXPECT_TRUE(needs_compat_decoder(file("long.wave", riff(fmt_tag(2))), true));
  EXPECT_FALSE(needs_compat_decoder((folder_ / "missing.wav").string(), true));
  // Opening a FIFO for reading normally waits for a writer, so code that opened it would hang here
  // instead of failing.
  const auto fifo = folder_ / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(needs_compat_decoder(fifo.string(), true)) << "never opened, never blocks";
}

TEST(MediaExtensions, VideoAndAudioListsByLastExtension) {
  // The sizes are pinned: adding or removing an extension means changing these numbers too.
  EXPECT_EQ(audio_extensions.size(), 34u);
  EXPECT_EQ(video_extensions.size(), 5u);
  EXPECT_TRUE(has_video_extension("/m/clip.MKV"));
  EXPECT_TRUE(has_video_extension("clip.webm"));
  EXPECT_FALSE(has_video_extension("clip.mkv.wav"));
  EXPECT_FALSE(has_video_extension("mkv"));
  EXPECT_FALSE(has_video_extension(".mkv"));
  EXPECT_TRUE(has_audio_extension("x.DTS"));
  EXPECT_FALSE(has_audio_extension("x.txt"));
}

// A trailing dot gives an empty extension, while a name with no dot, or only a leading one, gives
// no value at all.
TEST(FileExtension, TextAfterTheLastDotOfTheName) {
  EXPECT_EQ(file_extension("/a.b/intro.final.wav"), "wav");
  EXPECT_EQ(file_extension("dir/name."), "");
  EXPECT_EQ(file_extension("dir/.profile"), std::nullopt);
  EXPECT_EQ(file_extension("dir/plain"), std::nullopt);
  EXPECT_EQ(file_extension(".."), std::nullopt);
  EXPECT_EQ(file_extension("dir/"), std::nullopt);
}

}  // namespace
}  // namespace lumetra
