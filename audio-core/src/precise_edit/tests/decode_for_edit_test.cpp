/*
 * Tests the probing and decoding an export relies on, with small files made by ffmpeg or byte by
 * byte in a fixture folder. Expected counts follow from the length, rate and channels of the
 * generated files, so a changed command needs new numbers below it. Whole decodes are compared
 * with ffmpeg's raw samples, and partial decodes with a whole decode of the same file. Faulty
 * input must give an exact refusal text, also when the fault lies outside the frames asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fixture_files.hpp"
#include "precise_edit/decode_for_edit.hpp"

namespace lumetra {
namespace {

using Kind = SourceSampleFormat::Kind;

class DecodeForEdit : public lumetra::testing::FixtureFolder {};

ExportSource file(const std::string& path) { return ExportSource{ExportSource::File{path}}; }

// The precision expected is the stream's own: the FLAC made from ffmpeg's 32-bit sample type
// counts as 24 bits. Float formats carry 0 bits.
TEST_F(DecodeForEdit, ProbesReportTheSourcePrecision) {
  const struct {
    const char* name;
    const char* make;
    SourceSampleFormat format;
  } cases[] = {
      {"a24.wav", "-c:a pcm_s24le", {Kind::Integer, 24}},
      {"a16.flac", "-c:a flac -sample_fmt s16", {Kind::Integer, 16}},
      {"a24.flac", "-c:a flac -sample_fmt s32", {Kind::Integer, 24}},
      {"a32.wav", "-c:a pcm_s32le", {Kind::Integer, 32}},
      {"f32.wav", "-c:a pcm_f32le", {Kind::Float32, 0}},
      {"u8.wav", "-c:a pcm_u8", {Kind::Integer, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run("ffmpeg -nostdin -y -f lavfi -i sine=f=300:r=44100:d=2 " + std::string(c.make) + " '" + at(c.name) + "'");
    ProbeMemo memo;
    auto probed = probe_export_source(file(at(c.name)), memo);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->source_format, c.format);
    EXPECT_EQ(probed->sample_rate, 44100u);
    EXPECT_EQ(probed->channels, 1u);
    // A probe settles the format without keeping samples.
    EXPECT_TRUE(probed->samples.empty());
  }
}

TEST_F(DecodeForEdit, AProbeOfTheSamePathIsMemoised) {
  run("ffmpeg -nostdin -y -f lavfi -i sine=r=48000:d=0.1 -c:a pcm_s16le '" + at("a.wav") + "'");
  ProbeMemo memo;
  ASSERT_TRUE(probe_export_source(file(at("a.wav")), memo));
  std::filesystem::remove(at("a.wav"));  // a second decode would fail now
  auto again = probe_export_source(file(at("a.wav")), memo);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->source_format, (SourceSampleFormat{Kind::Integer, 16}));
  // Both calls share one entry, so the second added nothing to the memo.
  EXPECT_EQ(memo.size(), 1u);
}

TEST_F(DecodeForEdit, AFullDecodeHoldsEverySample) {
  run("ffmpeg -nostdin -y -f lavfi -i sine=r=48000:d=0.5 -ac 2 -c:a pcm_s16le '" + at("a.wav") + "'");
  auto decoded = decode_for_edit(file(at("a.wav")), false);
  ASSERT_TRUE(decoded) << decoded.error();
  // Half a second at 48 kHz is 24000 frames, each with two interleaved samples.
  EXPECT_EQ(decoded->samples.size(), 2u * 24000u);
  const auto raw = ffmpeg_raw(at("a.wav"), "s16le");
  ASSERT_EQ(raw.size(), decoded->samples.size() * 2);
  // The odd step makes the index alternate between even and odd, so both channels are sampled.
  for (std::size_t i = 0; i < decoded->samples.size(); i += 997) {
    const auto v = static_cast<std::int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    // Dividing a 16-bit value by 2^15 is exact in f64, so the comparison needs no tolerance.
    EXPECT_EQ(decoded->samples[i], v / 32768.0);
  }
}

TEST_F(DecodeForEdit, FaultyFilesAreRefusedWithTheirReason) {
  run("ffmpeg -nostdin -y -f lavfi -i sine=r=48000:d=1 -c:a pcm_s16le '" + at("full.wav") + "'");
  std::filesystem::copy_file(at("full.wav"), at("cut.wav"));
  // One second of mono 16-bit audio takes 96000 data bytes; the header still declares them after
  // the cut to 20000.
  std::filesystem::resize_file(at("cut.wav"), 20000);
  run("ffmpeg -nostdin -y -f lavfi -i sine=r=48000:d=1 -af 'pan=5.1|c0=c0' -c:a pcm_s16le '" + at("six.wav") + "'");
  const struct {
    std::string path;
    const char* error;
  } cases[] = {{at("cut.wav"), "源音频在声明的结束点之前已被截断"},
               {at("six.wav"), "保真剪辑当前支持单声道与立体声"},
               {at("missing.wav"), "No such file or directory (os error 2)"}};
  for (const auto& c : cases) {
    // Calls the native decode directly, so the texts expected are the ones it gives itself.
    auto decoded = decode_native_for_edit(file(c.path), false);
    ASSERT_FALSE(decoded) << c.path;
    EXPECT_EQ(decoded.error(), c.error) << c.path;
  }
}

// A mono 48 kHz 32-bit float WAV of `values`, written byte by byte so it can hold a NaN.
void write_float_wav(const std::string& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(values.size() * 4);
  // The comma operators keep the writes in order. The format chunk has 16 bytes, so the RIFF size
  // is 36 plus the data: 1000 floats give 4036.
  out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(3), u16(1), u32(48000),
      u32(48000 * 4), u16(4), u16(32), out.write("data", 4), u32(bytes);
  out.write(reinterpret_cast<const char*>(values.data()), bytes);
}

TEST_F(DecodeForEdit, APartialDecodeKeepsTheWantedFramesAndRefusesWhatAWholeOneWould) {
  run("ffmpeg -nostdin -y -f lavfi -i sine=r=48000:d=0.5 -ac 2 -c:a pcm_s16le '" + at("a.wav") + "'");
  auto whole = decode_for_edit(file(at("a.wav")), false);
  ASSERT_TRUE(whole) << whole.error();
  // Only the last range passes the end: of the 100 frames asked for from 23990, 10 exist in a
  // source of 24000.
  const std::vector<FrameRange> wanted = {{100, 50}, {1000, 10}, {23990, 100}};
  auto partial = decode_for_edit(file(at("a.wav")), false, wanted);
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ(partial->source_frames, 24000u);
  ASSERT_EQ(partial->kept.size(), 3u);
  EXPECT_EQ(partial->kept[2].frames, 10u) << "cut at the source's end";
  // 50 + 10 + 10 frames are kept, with two samples each.
  EXPECT_EQ(partial->samples.size(), 2u * 70u);
  for (const auto& [start, end] : {std::pair<std::uint64_t, std::uint64_t>{100, 150}, {1000, 1010}, {23990, 24000}}) {
    const double* kept = edit_frames(*partial, start, end);
    ASSERT_NE(kept, nullptr) << start;
    // `kept` points at the range's first frame, while the whole decode is indexed from the start
    // of the file, hence the offset of 2 * start.
    for (std::uint64_t i = 0; i < 2 * (end - start); ++i) EXPECT_EQ(kept[i], whole->samples[2 * start + i]) << start;
  }
  // Frames 140 to 149 are kept but 150 to 159 are not, and a range held only in part gives null.
  // The next two ask for one frame past the source's end.
  EXPECT_EQ(edit_frames(*partial, 140, 160), nullptr);
  EXPECT_EQ(edit_frames(*partial, 23990, 24001), nullptr);
  EXPECT_EQ(edit_frames(*whole, 23990, 24001), nullptr);

  run("ffmpeg -nostdin -y -f lavfi -i sine=r=48000:d=1 -c:a pcm_s16le '" + at("cut.wav") + "'");
  std::filesystem::resize_file(at("cut.wav"), 20000);
  std::vector<float> floats(1000, 0.25f);
  // Frame 700 lies far outside the ten frames wanted below, so the refusal shows that the rest of
  // the file is checked too.
  floats[700] = std::nanf("");
  write_float_wav(at("nan.wav"), floats);
  for (const auto& [path, error] : {std::pair<std::string, std::string>{at("cut.wav"), "源音频在声明的结束点之前已被截断"},
                                    {at("nan.wav"), "音频包含非有限采样值"}}) {
    // The first ten frames are intact in both files; only a check of the whole file can refuse
    // them.
    auto refused = decode_for_edit(file(path), false, std::vector<FrameRange>{{0, 10}});
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), error) << path;
  }
}

TEST_F(DecodeForEdit, LoadedSourcesAreCheckedAndWidened) {
  // Two samples in two channels make one frame, and both values are exact in binary, so widening
  // to f64 must reproduce them.
  auto good = std::make_shared<const DecodedSource>(DecodedSource{SampleStore(std::vector<float>{0.5f, -0.25f}), 8000, 2});
  auto decoded = decode_for_edit(ExportSource{ExportSource::Loaded{good}}, false);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->samples, (std::vector<double>{0.5, -0.25}));
  EXPECT_EQ(decoded->source_format.kind, Kind::Float32);

  // A single sample cannot fill a stereo frame, so the source is refused although its value is
  // finite.
  auto odd = std::make_shared<const DecodedSource>(DecodedSource{SampleStore(std::vector<float>{0.5f}), 8000, 2});
  auto refused = decode_for_edit(ExportSource{ExportSource::Loaded{odd}}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid PCM: expected nonempty finite mono/stereo data");
}

}  // namespace
}  // namespace lumetra
