/*
 * Imports one generated file for each container and codec pairing and compares the result with
 * FFmpeg's decode. A table of fixtures drives two parameterized suites: one runs with the
 * compatibility decoder and expects the path named in the table, the other runs a chosen part of
 * the table without it and expects native decoding. Both build the file from the fixture's
 * command, import it with choose_and_decode and hand the samples to the same comparison. A last
 * test pins the error for a codec that the built-in set lacks.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "decode/audio_cache_file.hpp"
#include "decode/choose_and_decode.hpp"
#include "fixtures.hpp"

namespace lumetra {
namespace {

using test::quoted;

// One second of two different tones with a little noise, so low bits of deep formats vary.
const std::string kStereo =
    "ffmpeg -v error -nostdin -y -f lavfi -i "
    "'aevalsrc=0.5*sin(2*PI*440*t)+0.01*random(0)|0.3*sin(2*PI*660*t)+0.01*random(1):s=44100:d=1' ";
const std::string kVideo = "-f lavfi -i 'testsrc=size=64x48:rate=10:d=1' ";

// Decides how strictly expect_matches_reference compares: sample for sample, or by length and
// level alone.
enum class Match { Exact, Lossy };

struct Fixture {
  const char* file;
  std::string command;  // "{}" is the output path
  const char* decoder;  // the path needs_compat_decoder picks with the decoder installed
  Match match;
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a failing
// parameter, not the bytes of the struct.
void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.file; }

std::string made_by(const std::string& tool_arguments) { return kStereo + tool_arguments + " {}"; }
// The audio runs at 48 kHz here, not at the 44.1 kHz of kStereo, and has no noise.
std::string video_by(const std::string& tool_arguments) {
  return "ffmpeg -v error -nostdin -y " + kVideo +
         "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=1' -shortest " + tool_arguments +
         " {}";
}

// The extension alone does not settle the expected path: "pcm16.wav" is native while "ima.wav" and
// "msadpcm.wav" are compat. "pcm32.WAV" and "unsigned8.wave" cover other spellings of the same
// extension. The sox entry writes its own full command, so it has to carry the "{}" mark itself.
std::vector<Fixture> every_format() {
  return {
      {"pcm16.wav",      made_by("-c:a pcm_s16le"),                      "native", Match::Exact},
      {"pcm24.wav",      made_by("-c:a pcm_s24le"),                      "native", Match::Exact},
      {"pcm32.WAV",      made_by("-c:a pcm_s32le"),                      "native", Match::Exact},
      {"float.wav",      made_by("-c:a pcm_f32le"),                      "native", Match::Exact},
      {"unsigned8.wave", made_by("-c:a pcm_u8 -f wav"),                  "native", Match::Exact},
      {"ima.wav",        made_by("-c:a adpcm_ima_wav"),                  "compat", Match::Exact},
      {"msadpcm.wav",    made_by("-c:a adpcm_ms"),                       "compat", Match::Exact},
      {"tones.aiff",     "sox -n -r 44100 -c 2 -b 16 {} synth 1 sine 440 sine 660 gain -3", "native", Match::Exact},
      {"deep.aif",       made_by("-c:a pcm_s24be -f aiff"),              "native", Match::Exact},
      {"pcm.caf",        made_by("-c:a pcm_s16le"),                      "compat", Match::Exact},
      {"alac.caf",       made_by("-c:a alac"),                           "compat", Match::Exact},
      {"lossless.flac",  made_by("-c:a flac"),                           "native", Match::Exact},
      {"vorbis.ogg",     made_by("-c:a libvorbis"),                      "native", Match::Lossy},
      {"voice.opus",     made_by("-c:a libopus"),                        "compat", Match::Lossy},
      {"layer3.mp3",     made_by("-c:a libmp3lame"),                     "native", Match::Lossy},
      {"layer2.mp2",     made_by("-c:a mp2"),                            "native", Match::Lossy},
      {"aac.m4a",        made_by("-c:a aac"),                            "compat", Match::Lossy},
      {"alac.m4a",       made_by("-c:a alac"),                           "compat", Match::Exact},
      {"flac.mkv",       made_by("-c:a flac"),                           "compat", Match::Exact},
      {"opus.webm",      made_by("-c:a libopus"),                        "compat", Match::Lossy},
      {"clip.mp4",       video_by("-c:v mpeg4 -c:a aac"),                "compat", Match::Lossy},
      {"clip.m4v",       video_by("-c:v mpeg4 -c:a aac -f mp4"),         "compat", Match::Lossy},
      {"clip.mov",       video_by("-c:v mpeg4 -c:a pcm_s16le"),          "compat", Match::Exact},
      {"clip.mkv",       video_by("-c:v mpeg4 -c:a flac"),               "compat", Match::Exact},
      {"clip.webm",      video_by("-c:v libvpx -c:a libvorbis"),         "compat", Match::Lossy},
  };
}

std::string fill(std::string command, const std::filesystem::path& output) {
  // Replaces the first "{}" only. A command without the mark would make replace throw, since find
  // then returns npos.
  return command.replace(command.find("{}"), 2, quoted(output));
}

// Root mean square over all channels together; an empty span gives 0 and avoids a division by
// zero.
double rms(std::span<const float> samples) {
  double sum = 0;
  for (float s : samples) sum += double{s} * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Lossless sources equal FFmpeg's own f32 decode sample for sample. Lossy ones are decoded by
// the same library, yet only length within 10 ms and level within 0.1 dB are held against them.
void expect_matches_reference(const DecodedFile& decoded, const std::filesystem::path& file, Match match) {
  const auto reference = test::ffmpeg_f32(file);
  const auto samples = decoded.source.samples.samples;
  // Two empty results would otherwise count as equal and hide an ffmpeg command that failed.
  ASSERT_FALSE(reference.empty());
  if (match == Match::Exact) {
    ASSERT_EQ(samples.size(), reference.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Asserting inside the loop stops at the first difference, so a shifted decode reports one
      // index and not thousands.
      ASSERT_EQ(samples[i], reference[i]) << "sample " << i;
    }
    return;
  }
  // The spans hold interleaved samples, so the difference is divided by the channel count to give
  // frames.
  const double frames_apart = std::abs(static_cast<double>(samples.size()) - static_cast<double>(reference.size())) /
                              decoded.source.channels;
  // At 44100 Hz the limit is 441 frames, at 48000 Hz it is 480.
  EXPECT_LE(frames_apart, decoded.source.sample_rate * 0.010);
  // A ratio of equal levels gives 0 dB; 0.1 dB allows a difference of about 1.2 percent in
  // amplitude.
  EXPECT_NEAR(20 * std::log10(rms(samples) / rms(reference)), 0.0, 0.1);
}

class ImportFormat : public ::testing::TestWithParam<Fixture> {};

TEST_P(ImportFormat, ImportsThroughThePathItsCheckPicksAndMatchesFfmpeg) {
  const Fixture& fixture = GetParam();
  test::TempFolder folder;
  const auto cache = folder.path / "cache" / "decoded-audio";
  const auto file = folder.path / fixture.file;
  test::run_tool(fill(fixture.command, file));
  auto decoded = choose_and_decode(file.string(), cache, CompatDecoder{&test::vqk_decode_program(), {}});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->decoder, fixture.decoder);
  EXPECT_EQ(decoded->source.channels, 2);
  EXPECT_FALSE(decoded->decode_warning) << *decoded->decode_warning;
  expect_matches_reference(*decoded, file, fixture.match);
  const auto& mapped = std::get<SampleStore::Mapped>(decoded->source.samples.owner);
  EXPECT_FALSE(mapped->peaks.empty());
  // One second at 44100 Hz needs only 173 buckets of 256 frames, so this is the general ceiling
  // and not the expected count.
  EXPECT_LE(mapped->peaks.size(), 1000u);
  EXPECT_TRUE(std::filesystem::is_empty(cache)) << "cache files must be anonymous";
}

// The built-in set alone covers the listed containers and codecs, whatever the extension says.
class NativeOnlyImport : public ::testing::TestWithParam<Fixture> {};

// Picks by exact file name, so an entry renamed in every_format drops out of this suite without an
// error.
std::vector<Fixture> listed_compat_formats() {
  std::vector<Fixture> listed;
  for (auto& fixture : every_format()) {
    const std::string name = fixture.file;
    if (name == "ima.wav" || name == "alac.caf" || name == "aac.m4a" || name == "flac.mkv" || name == "clip.mov") {
      listed.push_back(fixture);
    }
  }
  return listed;
}

TEST_P(NativeOnlyImport, WithoutTheCompatibilityDecoderListedFormatsDecodeNatively) {
  const Fixture& fixture = GetParam();
  test::TempFolder folder;
  const auto file = folder.path / fixture.file;
  test::run_tool(fill(fixture.command, file));
  auto decoded = choose_and_decode(file.string(), folder.path / "cache", CompatDecoder{});
  ASSERT_TRUE(decoded) << decoded.error();
  // The copied fixtures still say "compat" in their decoder field, so the expected path is written
  // out here.
  EXPECT_EQ(decoded->decoder, "native");
  expect_matches_reference(*decoded, file, fixture.match);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and names must be
// unique. "alac.caf" becomes "alac_caf"; keeping the extension separates it from "alac_m4a".
std::string fixture_name(const ::testing::TestParamInfo<Fixture>& info) {
  std::string name = info.param.file;
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFixture, ImportFormat, ::testing::ValuesIn(every_format()), fixture_name);
INSTANTIATE_TEST_SUITE_P(ListedFixture, NativeOnlyImport, ::testing::ValuesIn(listed_compat_formats()), fixture_name);

TEST(ImportFormats, OpusIsNotInTheBuiltInSet) {
  test::TempFolder folder;
  const auto opus = folder.path / "voice.opus";
  test::run_tool(fill(made_by("-c:a libopus"), opus));
  auto refused = choose_and_decode(opus.string(), folder.path / "cache", CompatDecoder{});
  ASSERT_FALSE(refused);
  // With no decoder to retry with, the native error is returned without a prefix.
  EXPECT_EQ(refused.error(), "Unsupported codec: opus");
}

}  // namespace
}  // namespace lumetra
