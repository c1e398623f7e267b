/*
 * Compares imported samples and waveform peaks exactly with values worked out independently. Each
 * case encodes one of two signals, imports the file, and decodes it again through the ffmpeg
 * program. The samples have to be equal even for lossy codecs, and the peaks stored with the
 * mapping have to equal a simple fold over the ffmpeg samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "decode/audio_cache_file.hpp"
#include "decode/choose_and_decode.hpp"
#include "fixtures.hpp"

namespace lumetra {
namespace {

using test::quoted;

// 12 s at 48 kHz: 2250 buckets of 256 frames, so the peak list is halved once during the import.
const std::string kTones =
    "aevalsrc=0.5*sin(2*PI*440*t)+0.01*random(0)|0.3*sin(2*PI*660*t)+0.01*random(1):s=48000:d=12";
const std::string kVoice = "aevalsrc=0.4*sin(2*PI*330*t)*sin(PI*t)+0.01*random(0):s=48000:d=12";

// `source` holds the key "tones" or "voice", which the test turns into a graph; `decoder` is the
// path the import has to take.
struct Golden {
  const char* file;
  const char* source;  // the lavfi graph
  const char* codec;
  const char* decoder;
};

void PrintTo(const Golden& golden, std::ostream* out) { *out << golden.file; }

// Every sample type the decoding library hands out, interleaved and planar, on both paths.
const Golden kGoldens[] = {
    {"s16.wav",    "tones", "-c:a pcm_s16le",             "native"},
    {"s24.wav",    "tones", "-c:a pcm_s24le",             "native"},
    {"u8.wav",     "voice", "-c:a pcm_u8",                "native"},
    {"f32.wav",    "tones", "-c:a pcm_f32le",             "native"},
    {"f64.wav",    "tones", "-c:a pcm_f64le",             "native"},
    {"s16.aiff",   "voice", "-c:a pcm_s16be",             "native"},
    {"s24.flac",   "tones", "-c:a flac -sample_fmt s32",  "native"},
    {"layer3.mp3", "tones", "-c:a libmp3lame -b:a 192k",  "native"},
    {"mono.mp3",   "voice", "-c:a libmp3lame",            "native"},
    {"vorbis.ogg", "tones", "-c:a libvorbis",             "native"},
    {"aac.m4a",    "tones", "-c:a aac",                   "compat"},
    {"voice.opus", "voice", "-c:a libopus",               "compat"},
};

// The peaks as the import must give them, folded one frame at a time: buckets of 256 frames, the list
// halved and the bucket doubled at 2000 pairs, then at most 1000 pairs in groups.
std::vector<PeakPair> reference_peaks(const std::vector<float>& samples, std::uint16_t channels) {
  std::vector<PeakPair> pairs;
  PeakPair current;
  std::uint64_t count = 0;
  std::uint64_t bucket = 256;
  // A NaN candidate compares false, so the value already kept stays.
  auto larger = [](float kept, float candidate) { return candidate > kept ? candidate : kept; };
  for (std::size_t f = 0; f + channels <= samples.size(); f += channels) {
    current.left = larger(current.left, std::abs(samples[f]));
    // For mono, channels - 1 is 0, so both sides read the same sample and the pair comes out
    // equal.
    current.right = larger(current.right, std::abs(samples[f + channels - 1]));
    if (++count < bucket) continue;
    pairs.push_back(current);
    current = {};
    count = 0;
    if (pairs.size() < 2000) continue;
    // Works in place because entry i is written after 2i and 2i + 1 have been read, and later
    // steps read only higher entries.
    for (std::size_t i = 0; i < 1000; ++i) {
      pairs[i] = {larger(pairs[2 * i].left, pairs[2 * i + 1].left), larger(pairs[2 * i].right, pairs[2 * i + 1].right)};
    }
    pairs.resize(1000);
    // New pairs have to cover as much as the merged ones. For 576000 frames, the first 512000 give
    // 2000 pairs, halved to 1000; the other 64000 give 125 more at 512 frames each.
    bucket *= 2;
  }
  // A last bucket that is not full still counts as a pair.
  if (count > 0) pairs.push_back(current);
  // Rounds up, so at most 1000 groups result: 1125 pairs give a group size of 2 and 563 pairs, the
  // last group holding a single one.
  const std::size_t group = std::max<std::size_t>(1, (pairs.size() + 999) / 1000);
  std::vector<PeakPair> result;
  for (std::size_t start = 0; start < pairs.size(); start += group) {
    PeakPair pair;
    for (std::size_t i = start; i < std::min(pairs.size(), start + group); ++i) {
      pair = {larger(pair.left, pairs[i].left), larger(pair.right, pairs[i].right)};
    }
    result.push_back(pair);
  }
  return result;
}

class ImportGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(ImportGolden, SamplesEqualFfmpegsOwnDecodeAndPeaksEqualAFrameByFrameFold) {
  const Golden& golden = GetParam();
  test::TempFolder folder;
  const auto file = folder.path / golden.file;
  // Any key other than "tones" selects the voice graph, so a misspelt key would not be reported.
  const std::string& graph = std::string(golden.source) == "tones" ? kTones : kVoice;
  test::run_tool("ffmpeg -v error -nostdin -y -f lavfi -i '" + graph + "' " + golden.codec + " " + quoted(file));
  auto decoded = choose_and_decode(file.string(), folder.path / "cache", CompatDecoder{&test::vqk_decode_program(), {}});
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->decoder, golden.decoder);

  const std::vector<float> reference = test::ffmpeg_f32(file);
  const auto samples = decoded->source.samples.samples;
  // Has to hold before the loop, which indexes both sequences with one counter.
  ASSERT_EQ(samples.size(), reference.size());
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], reference[i]) << "sample " << i;
  const auto& mapped = std::get<SampleStore::Mapped>(decoded->source.samples.owner);
  EXPECT_EQ(mapped->peaks, reference_peaks(reference, decoded->source.channels));
}

// Turns the dot into an underscore as GoogleTest requires; the extension stays, so "s24.wav" and
// "s24.flac" remain distinct.
std::string golden_name(const ::testing::TestParamInfo<Golden>& info) {
  std::string name = info.param.file;
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EverySampleType, ImportGolden, ::testing::ValuesIn(kGoldens), golden_name);

}  // namespace
}  // namespace lumetra
