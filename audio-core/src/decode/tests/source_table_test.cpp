/*
 * Checks how decoded sources enter the shared table and how their records are written as JSON.
 * Most tests register synthetic tones held in memory and read back the returned record; one
 * decodes a real file through the cache to get a mapped source. Ids, the memory limit and the lock
 * belong to the table, so each test makes its own and the order of registrations within a test
 * matters.
 */
#include "decode/source_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "decode/audio_cache_file.hpp"
#include "decode/choose_and_decode.hpp"
#include "fixtures.hpp"

namespace lumetra {
namespace {

// `samples` counts interleaved values, not frames: 1,152,000 values are 576,000 stereo frames and,
// at four bytes each, 4,608,000 bytes.
DecodedSource tone(std::size_t samples, std::uint16_t channels = 2) {
  std::vector<float> values(samples, 0.25f);
  values.shrink_to_fit();
  return DecodedSource{SampleStore(std::move(values)), 48000, channels};
}

TEST(RegisterSource, IdsCountFromOneAndTheRecordDescribesTheSource) {
  SourceTable table;
  auto first = register_source(table, tone(1'152'000), "Tone", std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(first->frames, 576'000u);
  EXPECT_EQ(first->peaks.size(), 1000u);  // groups of 576 frames
  EXPECT_EQ(first->peaks.front(), (PeakPair{0.25f, 0.25f}));
  EXPECT_FALSE(first->decoder);
  auto second = register_source(table, tone(10, 1), "Mono", "/m/a.wav");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, 2u);
  // With fewer than 1000 frames each frame is a group of its own, so ten mono frames give ten
  // pairs.
  EXPECT_EQ(second->peaks.size(), 10u);
  auto sources = table.sources.lock();
  ASSERT_TRUE(sources);
  EXPECT_EQ((*sources)->size(), 2u);
  // Records are looked up by the id that registration returned, not by a position from zero.
  EXPECT_EQ((*sources)->at(1)->frames(), 576'000u);
}

// Fourteen tones take 64,512,000 of the 67,108,864 bytes; a fifteenth would bring the sum to
// 69,120,000. The two-sample source still fits afterwards, and its id 15 shows that the refused
// one left no gap.
TEST(RegisterSource, InMemorySourcesStopAt64MiBAndARefusalUsesNoId) {
  SourceTable table;
  for (int i = 1; i <= 14; ++i) {
    auto accepted = register_source(table, tone(1'152'000), "Tone", std::nullopt);  // 4,608,000 bytes each
    ASSERT_TRUE(accepted) << "tone " << i;
  }
  auto refused = register_source(table, tone(1'152'000), "Tone", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "通路测试音已添加，请使用现有测试音");
  auto small = register_source(table, tone(2), "Tone", std::nullopt);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->id, 15u);
}

TEST(RegisterSource, MappedSourcesNeverCountAndKeepTheirDecodePeaks) {
  test::TempFolder folder;
  const auto file = folder.path / "tone.wav";
  // One second at the sine source's default rate of 44100 Hz, which is where the 44100 frames
  // expected below come from.
  test::run_tool("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=f=440:d=1' -ac 2 -c:a pcm_s16le " + test::quoted(file));
  SourceTable table;
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(register_source(table, tone(1'152'000), "Tone", std::nullopt));
  auto decoded = choose_and_decode(file.string(), folder.path / "cache", CompatDecoder{});
  ASSERT_TRUE(decoded) << decoded.error();
  // Copied before the source is moved into the table, as `decoded` no longer holds it after that.
  const auto peaks = std::get<SampleStore::Mapped>(decoded->source.samples.owner)->peaks;
  auto mapped = register_source(table, std::move(decoded->source), "tone", file.string());
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(mapped->peaks, peaks);
  EXPECT_EQ(mapped->frames, 44100u);
}

TEST(RegisterSource, APoisonedTableRefuses) {
  SourceTable table;
  try {
    // The guard has to be alive when the exception leaves the block: its destruction during
    // unwinding is what marks the table as poisoned.
    auto guard = table.sources.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  auto refused = register_source(table, tone(2), "Tone", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
}

TEST(ImportedAudioJson, KeysInOrderAndAbsentFieldsLeftOut) {
  ImportedAudio record{.id = 7, .name = "intro.final", .path = "/m/intro.final.wav", .sample_rate = 48000,
                       .channels = 2, .frames = 100, .peaks = {{0.5f, 1.0f}, {0.1f, 0.0f}},
                       .decoder = std::nullopt, .decode_warning = std::nullopt};
  EXPECT_EQ(imported_audio_json(record),
            R"({"id":7,"name":"intro.final","path":"/m/intro.final.wav","sampleRate":48000,"channels":2,)"
            R"("frames":100,"peaks":[[0.5,1.0],[0.1,0.0]]})");
  record.decoder = "compat";
  record.decode_warning = "line \"one\"";
  // A missing path is written as null, while a missing decoder or warning drops its key
  // altogether.
  record.path = std::nullopt;
  record.peaks = {};
  EXPECT_EQ(imported_audio_json(record),
            R"({"id":7,"name":"intro.final","path":null,"sampleRate":48000,"channels":2,"frames":100,)"
            R"("peaks":[],"decoder":"compat","decodeWarning":"line \"one\""})");
}

}  // namespace
}  // namespace lumetra
