/*
 * Exports regions of sox-made sources to WAV and checks the result against FFmpeg's decode of the
 * same sources, fixed header offsets and exact error texts. A test usually makes sources with
 * `make_source`, wraps regions with `file_segment`, lets `request_for` add fingerprints and an
 * output path, then calls `render_export`. Some tests stop at `plan_export`, or call the plan,
 * write and finish steps one by one to act between them. Refusals are also checked for what they
 * leave on the disk. The last test calls `merge_source_format` directly and needs no folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixture_files.hpp"
#include "precise_edit/decode_for_edit.hpp"
#include "precise_edit/render_export.hpp"

namespace lumetra {
namespace {

using Kind = SourceSampleFormat::Kind;
using lumetra::testing::tag_at;
using lumetra::testing::u16_at;
using lumetra::testing::u32_at;

class RenderExport : public lumetra::testing::FixtureFolder {
 protected:
  /// A two-tone source made by sox at the given encoding.
  std::string make_source(const std::string& name, const std::string& encoding, int channels = 2, int rate = 48000,
                          const std::string& length = "0.25") {
    const std::string path = at(name);
    // A plain length is in seconds, so the default 0.25 at 48000 gives 12000 frames, and regions
    // in the tests are chosen to fit; a length such as `480s` counts samples instead. The gain of
    // -2 dB keeps the tones below full scale.
    run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " + encoding + " '" + path +
        "' synth " + length + " sine 440 sine 1234 gain -2");
    return path;
  }

  // The range is in frames with `end` exclusive, and both fade lengths start at zero; a test that
  // wants a fade sets it on the finished request.
  ExportSegment file_segment(const std::string& path, std::uint64_t start, std::uint64_t end) {
    return ExportSegment{ExportSource{ExportSource::File{path}}, start, end, 0, 0};
  }

  // Fingerprints are read here, so each file source must already exist and be in its final state;
  // a test that changes a file later does so to provoke a refusal. A file used by two segments is
  // listed twice, and loaded sources get no fingerprint. The output must not exist yet, so tests
  // with several successful exports pass different names.
  ExportRequest request_for(std::vector<ExportSegment> segments, const std::string& output = "out.wav") {
    ExportRequest request;
    for (const auto& segment : segments) {
      if (const std::string* path = segment.source.file_path()) {
        request.fingerprints.emplace_back(*path, *read_file_fingerprint(*path));
      }
    }
    request.output_path = at(output);
    request.segments = std::move(segments);
    return request;
  }

  // Cuts frames `start` up to but not including `end` out of raw samples. With 6-byte frames, 100
  // to 1100 is bytes 600 to 6600. The range must lie inside `raw`, as nothing checks it.
  static std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& raw, std::size_t frame_bytes,
                                         std::uint64_t start, std::uint64_t end) {
    return {raw.begin() + static_cast<long>(start * frame_bytes), raw.begin() + static_cast<long>(end * frame_bytes)};
  }
};

// The three regions are out of source order and the last starts at frame 0, so the output has to
// follow the order of the request, not of the file. They add up to 1000 + 333 + 7 = 1340 frames.
TEST_F(RenderExport, RegionsOfLosslessSourcesAreCopiedSampleForSample) {
  const struct {
    const char* encoding;
    const char* sample_format;
    const char* raw_format;
    const char* codec;
    int bytes;
  } cases[] = {
      {"-b 8 -e unsigned-integer", "PCM8", "u8", "pcm_u8", 1},
      {"-b 16 -e signed-integer", "PCM16", "s16le", "pcm_s16le", 2},
      {"-b 24 -e signed-integer", "PCM24", "s24le", "pcm_s24le", 3},
      {"-b 32 -e signed-integer", "PCM32", "s32le", "pcm_s32le", 4},
      {"-b 32 -e floating-point", "Float32", "f32le", "pcm_f32le", 4},
      {"-b 64 -e floating-point", "Float64", "f64le", "pcm_f64le", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample_format);
    const std::string source = make_source(std::string(c.sample_format) + ".wav", c.encoding);
    const std::string output = std::string(c.sample_format) + "-out.wav";
    auto result = render_export(request_for(
        {file_segment(source, 100, 1100), file_segment(source, 5000, 5333), file_segment(source, 0, 7)}, output));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->sample_format, c.sample_format);
    EXPECT_EQ(result->frames, 1000u + 333u + 7u);
    EXPECT_FALSE(result->processed);

    const auto raw = ffmpeg_raw(source, c.raw_format);
    // The sources are stereo, so a frame is two samples: 6 bytes for PCM24, 16 for Float64.
    const std::size_t frame_bytes = 2 * static_cast<std::size_t>(c.bytes);
    auto expected = slice(raw, frame_bytes, 100, 1100);
    for (const auto& part : {slice(raw, frame_bytes, 5000, 5333), slice(raw, frame_bytes, 0, 7)}) {
      expected.insert(expected.end(), part.begin(), part.end());
    }
    // Both sides are decoded to the source's own sample format, so FFmpeg converts nothing and a
    // single changed bit shows.
    EXPECT_EQ(ffmpeg_raw(at(output), c.raw_format), expected);
    EXPECT_EQ(probe_field(at(output), "codec_name"), c.codec);
  }
}

// A mono 48 kHz WAV of `frames` frames of silence, kept sparse on the disk, with `marker` written from frame `at`.
template <typename Sample>
void write_long_wav(const std::string& path, std::uint16_t format_tag, std::uint64_t frames, std::uint64_t at,
                    const std::vector<Sample>& marker) {
  {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // The WAV size fields are 32 bits wide, so `frames` times the sample size, plus 36, must stay
    // below 4 GiB.
    const auto bytes = static_cast<std::uint32_t>(frames * sizeof(Sample));
    const auto bits = static_cast<std::uint16_t>(8 * sizeof(Sample));
    // The comma operator runs these writes from left to right, which is what lays out the 44
    // header bytes in order. The RIFF size leaves out its own first 8 bytes, hence 36 plus the
    // data.
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(format_tag), u16(1), u32(48000),
        u32(48000 * sizeof(Sample)), u16(sizeof(Sample)), u16(bits), out.write("data", 4), u32(bytes);
    // Seeking past the end and writing there leaves a gap that reads as zeros, so the silence
    // before the marker is never written out.
    out.seekp(static_cast<std::streamoff>(44 + at * sizeof(Sample)));
    out.write(reinterpret_cast<const char*>(marker.data()), static_cast<std::streamsize>(marker.size() * sizeof(Sample)));
  }
  // The stream is closed by the end of its block first; otherwise the buffered marker could reach
  // the file after the resize. Growing the file to its declared length adds the silence after the
  // marker.
  std::filesystem::resize_file(path, 44 + frames * sizeof(Sample));
}

TEST_F(RenderExport, AShortRegionOfASourceLongerThanAWholeDecodeMayHoldIsCut) {
  // Past the samples one decode of a whole file may hold: over 23 minutes of mono at 48 kHz.
  const std::uint64_t frames = edit_sample_cap + 48000;
  // One minute in is frame 2,880,000, far enough that a reader taking samples from the start of
  // the file would return silence instead of the marker.
  const std::uint64_t from = 60 * 48000;
  std::vector<std::int16_t> integers(480);
  std::vector<float> floats(480);
  for (std::size_t i = 0; i < 480; ++i) {
    // The subtraction is unsigned and wraps, and the cast brings it back: i = 0 gives -15000 and i
    // = 479 gives 2723. No value is 0, so the marker's edges stand out from the silence around it.
    integers[i] = static_cast<std::int16_t>((i * 37) % 30000 - 15000);
    floats[i] = static_cast<float>(i % 100) / 200.0f;
  }
  // 16-bit integer WAV is copied from its bytes; a float one goes through the decoder.
  write_long_wav(at("long16.wav"), 1, frames, from, integers);
  write_long_wav(at("long32f.wav"), 3, frames, from, floats);
  const struct {
    const char* name;
    const char* raw_format;
    std::size_t bytes;
  } cases[] = {{"long16.wav", "s16le", 2}, {"long32f.wav", "f32le", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = std::string(c.name) + "-out.wav";
    // The region begins 10 frames before the 480-frame marker and ends 10 after it, so a cut that
    // is off by one frame at either side shifts the expected bytes.
    auto result = render_export(request_for({file_segment(at(c.name), from - 10, from + 490)}, output));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->frames, 500u);
    const auto written = ffmpeg_raw(at(output), c.raw_format);
    ASSERT_EQ(written.size(), 500u * c.bytes);
    std::vector<std::uint8_t> expected(10 * c.bytes, 0);
    const auto* marker = c.bytes == 2 ? reinterpret_cast<const std::uint8_t*>(integers.data())
                                      : reinterpret_cast<const std::uint8_t*>(floats.data());
    expected.insert(expected.end(), marker, marker + 480 * c.bytes);
    expected.resize(500 * c.bytes, 0);
    EXPECT_EQ(written, expected);
  }
}

// Offsets are checked in the raw bytes because a player would accept other layouts too. Integer
// output has a 44-byte header; float output adds a 12-byte `fact` chunk holding the frame count,
// which moves the samples to byte 56.
TEST_F(RenderExport, HeadersHoldTheFixedLayouts) {
  const std::string pcm = make_source("pcm.wav", "-b 16 -e signed-integer");
  ASSERT_TRUE(render_export(request_for({file_segment(pcm, 0, 1000)}, "pcm-out.wav")));
  const auto integer = read_bytes(at("pcm-out.wav"));
  ASSERT_EQ(integer.size(), 44u + 4000u);
  EXPECT_EQ(tag_at(integer, 0), "RIFF");
  EXPECT_EQ(u32_at(integer, 4), integer.size() - 8);
  EXPECT_EQ(u32_at(integer, 16), 16u);
  EXPECT_EQ(u16_at(integer, 20), 1u);
  // Bytes per second: 48000 frames of 4 bytes, two channels of 16 bits, make 192000.
  EXPECT_EQ(u32_at(integer, 28), 48000u * 4u);
  EXPECT_EQ(u16_at(integer, 32), 4u);
  EXPECT_EQ(tag_at(integer, 36), "data");
  EXPECT_EQ(u32_at(integer, 40), 4000u);

  const std::string flt = make_source("float.wav", "-b 32 -e floating-point");
  ASSERT_TRUE(render_export(request_for({file_segment(flt, 10, 510)}, "float-out.wav")));
  const auto floating = read_bytes(at("float-out.wav"));
  // 510 - 10 = 500 frames of two 4-byte floats are 4000 bytes.
  ASSERT_EQ(floating.size(), 56u + 4000u);
  EXPECT_EQ(u32_at(floating, 4), floating.size() - 8);
  EXPECT_EQ(u16_at(floating, 20), 3u);
  EXPECT_EQ(tag_at(floating, 36), "fact");
  EXPECT_EQ(u32_at(floating, 44), 500u);
  EXPECT_EQ(tag_at(floating, 48), "data");
  EXPECT_EQ(u32_at(floating, 52), 4000u);
}

// RIFF chunks start on even offsets. 101 mono 8-bit frames are 101 bytes, so one zero byte
// follows; the data size stays 101 while the RIFF size counts the pad: 36 + 101 + 1 = 138 in a
// file of 146 bytes.
TEST_F(RenderExport, AnOddDataSizeEndsWithOnePadByte) {
  const std::string source = make_source("mono8.wav", "-b 8 -e unsigned-integer", 1);
  auto result = render_export(request_for({file_segment(source, 0, 101)}));
  ASSERT_TRUE(result) << result.error();
  const auto bytes = read_bytes(at("out.wav"));
  ASSERT_EQ(bytes.size(), 44u + 101u + 1u);
  EXPECT_EQ(u32_at(bytes, 40), 101u);
  EXPECT_EQ(u32_at(bytes, 4), 36u + 101u + 1u);
  EXPECT_EQ(bytes.back(), 0u);
}

TEST_F(RenderExport, MixedPrecisionsSettleOnTheNarrowestFormatHoldingBoth) {
  const std::string pcm16 = make_source("a16.wav", "-b 16 -e signed-integer");
  const std::string pcm24 = make_source("a24.wav", "-b 24 -e signed-integer");
  const std::string pcm32 = make_source("a32.wav", "-b 32 -e signed-integer");
  const std::string f32 = make_source("f32.wav", "-b 32 -e floating-point");
  // Float32 has 24 bits of precision, so it holds 16-bit and 24-bit integers exactly. A 32-bit
  // integer does not fit, which is why that pair goes to Float64.
  const struct {
    std::string first, second;
    const char* expected;
  } cases[] = {{pcm16, f32, "Float32"}, {pcm24, f32, "Float32"}, {pcm32, f32, "Float64"}, {pcm16, pcm24, "PCM24"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto result = render_export(
        request_for({file_segment(c.first, 0, 100), file_segment(c.second, 0, 100)}, "mix" + std::to_string(n++) + ".wav"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->sample_format, c.expected);
  }
}

TEST_F(RenderExport, JoinedPrecisionsKeepEverySampleValue) {
  const std::string u8 = make_source("u8.wav", "-b 8 -e unsigned-integer");
  const std::string pcm16 = make_source("b16.wav", "-b 16 -e signed-integer");
  const std::string pcm24 = make_source("b24.wav", "-b 24 -e signed-integer");
  const std::string f32 = make_source("g32.wav", "-b 32 -e floating-point");
  const struct {
    std::string narrow, wide;
    const char* sample_format;
    const char* raw_format;
    std::size_t frame_bytes;
    // `frame_bytes` and `header` belong to the joined format, not to either source: stereo PCM24
    // is 6 bytes a frame, and Float32 output carries the longer 56-byte header.
    std::size_t header;
  } cases[] = {{u8, pcm16, "PCM16", "s16le", 4, 44},
               {pcm16, pcm24, "PCM24", "s24le", 6, 44},
               {pcm24, f32, "Float32", "f32le", 8, 56}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample_format);
    const std::string output = "joined" + std::to_string(n++) + ".wav";
    // The wide source sits between two regions of the narrow one, so the writer must change source
    // precision twice within one output. The regions hold 1000 + 500 + 9 frames.
    auto result = render_export(request_for(
        {file_segment(c.narrow, 300, 1300), file_segment(c.wide, 20, 520), file_segment(c.narrow, 0, 9)}, output));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->sample_format, c.sample_format);
    // FFmpeg's own conversion of each source to the joined format.
    const auto narrow = ffmpeg_raw(c.narrow, c.raw_format);
    const auto wide = ffmpeg_raw(c.wide, c.raw_format);
    auto expected = slice(narrow, c.frame_bytes, 300, 1300);
    for (const auto& part : {slice(wide, c.frame_bytes, 20, 520), slice(narrow, c.frame_bytes, 0, 9)}) {
      expected.insert(expected.end(), part.begin(), part.end());
    }
    // The file's own bytes are compared, not a decode of them, and the exact size rules out
    // anything after the samples.
    const auto bytes = read_bytes(at(output));
    ASSERT_EQ(bytes.size(), c.header + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<long>(c.header)));
  }
}

TEST_F(RenderExport, FilesOnlyADecodeReadsRightAreJudgedByTheDecode) {
  // The decoder takes the last of two data chunks, 100 frames short of the first one's 480: refused as cut,
  // although the first chunk holds every frame asked for.
  const std::string twice = make_source("twice.wav", "-b 16 -e signed-integer", 2, 48000, "480s");
  {
    // Appending leaves the RIFF size as sox wrote it; only the new chunk's own header declares
    // these 400 bytes, which are 100 stereo 16-bit frames.
    std::ofstream out(twice, std::ios::binary | std::ios::app);
    const std::uint32_t size = 100 * 4;
    out.write("data", 4).write(reinterpret_cast<const char*>(&size), 4);
    for (std::uint32_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
  }
  const std::string cut = make_source("cut.wav", "-b 16 -e signed-integer");
  // Taking 1000 bytes off removes the last 250 frames. The region asked for, 0 to 100, is still
  // whole, so the refusal comes from the source as a whole and not from the region.
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 1000);
  for (const auto& source : {twice, cut}) {
    SCOPED_TRACE(source);
    auto refused = render_export(request_for({file_segment(source, 0, 100)}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "源音频在声明的结束点之前已被截断");
    // The next source exports to the same name, so a leftover here would also change the error it
    // gets.
    EXPECT_FALSE(std::filesystem::exists(at("out.wav")));
  }
}

TEST_F(RenderExport, FormatsThatCannotBeJoinedWithoutConversionAreRefused) {
  const std::string stereo48 = make_source("s48.wav", "-b 16 -e signed-integer");
  const std::string stereo44 = make_source("s44.wav", "-b 16 -e signed-integer", 2, 44100);
  const std::string mono48 = make_source("m48.wav", "-b 16 -e signed-integer", 1);
  // One partner differs only in sample rate and the other only in channel count, so each condition
  // is tested alone.
  for (const auto& other : {stereo44, mono48}) {
    auto result = render_export(request_for({file_segment(stereo48, 0, 10), file_segment(other, 0, 10)}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "保真拼接要求相同采样率与声道；本次未做重采样或声道转换");
    EXPECT_FALSE(std::filesystem::exists(at("out.wav")));
  }
}

TEST_F(RenderExport, FadesMakeAProcessedFloatExport) {
  const std::string source = make_source("fade.wav", "-b 16 -e signed-integer");
  auto request = request_for({file_segment(source, 1000, 2000)});
  request.segments[0].fade_in = 100;
  // A fade length on a segment counts only while `apply_fades` is on; with it off the same request
  // plans as an unprocessed copy.
  request.apply_fades = false;
  // Planning alone creates no output, so the render below can still use the same path.
  auto plain = plan_export(request);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->processed);

  request.apply_fades = true;
  auto result = render_export(request);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->sample_format, "Float32");
  EXPECT_TRUE(result->processed);

  const auto in = ffmpeg_raw(source, "s16le");
  const auto out = read_bytes(at("out.wav"));
  auto source_sample = [&](std::uint64_t frame) {
    std::int16_t v;
    std::memcpy(&v, in.data() + frame * 4, 2);
    // 32768 is full scale for 16 bits, so -32768 becomes -1.0. The result is exact in a float,
    // which allows comparison without a tolerance.
    return static_cast<double>(v) / 32768.0;
  };
  auto output_sample = [&](std::uint64_t frame) {
    float v;
    // Skips the 56-byte float header, then 8 bytes per stereo frame, and reads the first channel,
    // as `source_sample` does.
    std::memcpy(&v, out.data() + 56 + frame * 8, 4);
    return v;
  };
  // The 100-frame fade-in is linear: output frame 0 has gain 0, frame 50 has 50/100 = 0.5, and
  // frame 500 is past the fade and unchanged. Output frame 50 comes from source frame 1050 because
  // the region starts at 1000.
  EXPECT_EQ(output_sample(0), 0.0f);
  EXPECT_EQ(output_sample(50), static_cast<float>(source_sample(1050) * 0.5));
  EXPECT_EQ(output_sample(500), static_cast<float>(source_sample(1500)));
}

TEST_F(RenderExport, AnExistingOutputIsNeverTouched) {
  const std::string source = make_source("src.wav", "-b 16 -e signed-integer");
  std::ofstream(at("out.wav")) << "keep me";
  auto result = render_export(request_for({file_segment(source, 0, 100)}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "导出必须使用新文件，不能覆盖原音频：File exists (os error 17)");
  // The text written above is 7 bytes long, so its size shows that it was neither emptied nor
  // replaced.
  EXPECT_EQ(read_bytes(at("out.wav")).size(), 7u);

  auto onto_source = request_for({file_segment(source, 0, 100)});
  // A source is an existing file too, so naming it as the output is refused the same way.
  onto_source.output_path = source;
  ASSERT_FALSE(render_export(onto_source));
}

TEST_F(RenderExport, ASourceChangedSinceImportOrDuringTheExportLeavesNoOutput) {
  const std::string source = make_source("src.wav", "-b 16 -e signed-integer");
  auto stale = request_for({file_segment(source, 0, 100)});
  // One byte more in the recorded size stands for a file that changed after import, without
  // touching the file.
  stale.fingerprints[0].second.size += 1;
  auto refused = render_export(stale);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "源文件已改变，请重新导入后再导出");

  auto request = request_for({file_segment(source, 0, 100)});
  // The three steps are run by hand so that the source can be changed after the samples are
  // written but before `finish_export` compares fingerprints again.
  auto plan = plan_export(request);
  ASSERT_TRUE(plan) << plan.error();
  std::set<std::string> warnings;
  auto written = write_planned_export(request, *plan, warnings);
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(std::filesystem::exists(at("out.wav")));  // named only once the sources are checked again
  std::ofstream(source, std::ios::app) << "more";  // written to while the export ran
  auto finished = finish_export(request, *plan, warnings, *written);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "导出期间源文件改变，已取消本次输出");
  EXPECT_FALSE(std::filesystem::exists(at("out.wav")));
  // A refused finish must also clear its working file; the folder is searched for names starting
  // with `.tmp` because checking `out.wav` alone would miss it.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(at(""))))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
}

TEST_F(RenderExport, SegmentsOutsideTheDecodedSourceRemoveTheOutput) {
  const std::string source = make_source("short.wav", "-b 16 -e signed-integer", 2, 48000, "0.01");  // 480 frames
  // The first segment is valid, so the failure comes from the second one, whose end of 481 is one
  // past the exclusive end of 480 frames.
  auto result = render_export(request_for({file_segment(source, 0, 100), file_segment(source, 400, 481)}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid IN/OUT or fade length (OUT is exclusive)");
  EXPECT_FALSE(std::filesystem::exists(at("out.wav")));

  auto backwards = render_export(request_for({file_segment(source, 10, 5)}));
  ASSERT_FALSE(backwards);
  EXPECT_EQ(backwards.error(), "无效的片段范围");
  // A request with no segments gets its own message instead of an empty WAV.
  EXPECT_EQ(render_export(request_for({})).error(), "请先添加导出片段");
}

TEST_F(RenderExport, TheFourGibibyteLimitIsSettledBeforeAnythingIsWritten) {
  const std::string pcm = make_source("pcm.wav", "-b 16 -e signed-integer");
  const std::string flt = make_source("flt.wav", "-b 32 -e floating-point");
  const struct {
    std::string source;
    std::uint64_t frames;
    bool fits;
  } cases[] = {{pcm, 1'073'741'814, true},
               {pcm, 1'073'741'815, false},
               {flt, 536'870'905, true},
               {flt, 536'870'906, false}};
  // The RIFF size must fit in 32 bits, at most 4,294,967,295. For PCM16, 1,073,741,814 × 4 + 36 =
  // 4,294,967,292 fits, and one frame more gives exactly 2^32. For Float32 the header part is 48:
  // 536,870,905 × 8 + 48 = 4,294,967,288 fits, and one frame more is again 2^32.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    // The sources hold just 12000 frames, yet the plan accepts the smaller counts: planning judges
    // the declared ranges and does not compare them with the source's length.
    auto plan = plan_export(request_for({file_segment(c.source, 0, c.frames)}));
    EXPECT_EQ(plan.has_value(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(plan.error(), "WAV 超过 4 GiB，请分段导出");
    }
  }
}

TEST_F(RenderExport, ALoadedSourceExportsAsFloat32AtItsOwnRate) {
  std::vector<float> samples;
  for (int i = 0; i < 200; ++i) samples.push_back(static_cast<float>(i) / 256.0f - 0.3f);
  auto loaded = std::make_shared<const DecodedSource>(DecodedSource{SampleStore(samples), 22050, 1});
  // A loaded source has no path, so the request carries no fingerprint. Frames 20 to 120 of a mono
  // source are 100 floats, or 400 bytes.
  auto result = render_export(request_for({ExportSegment{ExportSource{ExportSource::Loaded{loaded}}, 20, 120, 0, 0}}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->sample_format, "Float32");
  EXPECT_EQ(result->sample_rate, 22050u);
  EXPECT_EQ(result->channels, 1u);
  const auto bytes = read_bytes(at("out.wav"));
  ASSERT_EQ(bytes.size(), 56u + 400u);
  // Compares bit patterns from sample 20 on, so the floats must pass through with no rounding or
  // scaling.
  EXPECT_EQ(std::memcmp(bytes.data() + 56, samples.data() + 20, 400), 0);
  // The whole string is compared, so key order and spacing are part of what is fixed here.
  EXPECT_EQ(export_result_json(*result),
            R"({"frames":100,"sampleRate":22050,"channels":1,"bitsPerSample":32,"sampleFormat":"Float32",)"
            R"("processed":false,"decodeWarnings":[]})");
}

TEST(MergeSourceFormat, FoldsPrecisions) {
  const SourceSampleFormat i16{Kind::Integer, 16}, i20{Kind::Integer, 20}, i32{Kind::Integer, 32},
      f32{Kind::Float32, 0}, f64{Kind::Float64, 0};
  const struct {
    SourceSampleFormat a, b, merged;
  } cases[] = {{i16, i20, i20}, {i16, f32, f32}, {i20, f32, f32}, {f32, i32, f64}, {i16, f64, f64}, {f32, f32, f32}};
  // Each pair is merged both ways round, since the result must not depend on which segment comes
  // first. A 20-bit integer still fits Float32, while a 32-bit one needs Float64.
  for (const auto& c : cases) {
    EXPECT_EQ(merge_source_format(c.a, c.b), c.merged);
    EXPECT_EQ(merge_source_format(c.b, c.a), c.merged);
  }
}

}  // namespace
}  // namespace lumetra
