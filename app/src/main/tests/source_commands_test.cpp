// extract_video_audio, export_audio and diagnostic_audio through the dispatcher with a real Backend, on files
// made by ffmpeg; the playing refusal on an engine of the offline host.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>

#include "borrowed_host.hpp"
#include "command_rig.hpp"
#include "json/json_writer.hpp"
#include "main/command_table.hpp"
#include "main/diagnostic_audio.hpp"
#include "main/export_audio.hpp"
#include "offline_host/offline_audio_host.hpp"
#include "shell/permissions.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::text_of;

// An ASSERT in a helper returns only from the helper, so a failed command is reported with its
// text while the calling test goes on to its next line.
void run_tool(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// `seconds` of a stereo 48 kHz sine made by ffmpeg; `codec` picks the WAV's sample format.
void make_wav(const fs::path& path, double seconds, const std::string& codec = "pcm_s16le") {
  // The duration is written with six decimals (0.25 becomes 0.250000), and -ac 2 spreads the mono
  // sine over two equal channels. The shell sees the path between single quotes, so it may hold
  // spaces but no single quote.
  run_tool("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds) +
           " -ac 2 -c:a " + codec + " '" + path.string() + "'");
}

std::string path_args(const fs::path& path) {
  // The path goes through the JSON writer so that quotes and backslashes in it are escaped.
  JsonWriter writer;
  write_string(writer, path.string());
  return R"({"path":)" + writer.out + "}";
}

// `parts` is pasted in as raw JSON, which lets a test send malformed shapes as well as good ones.
std::string export_args(const fs::path& out, const std::string& parts, bool fades = false) {
  JsonWriter writer;
  write_string(writer, out.string());
  return R"({"path":)" + writer.out + R"(,"parts":)" + parts + R"(,"applyFades":)" + (fades ? "true" : "false") + "}";
}

// The lock is a temporary that lives until the end of the return expression, so the size is read
// while it is held.
std::size_t registered(Backend& backend) { return (*backend.sources.sources.lock())->size(); }

// Sets XDG_DATA_HOME for the test's lifetime, so the roaming folder lies in the test's folder.
struct ScopedDataHome {
  explicit ScopedDataHome(const fs::path& folder) {
    const char* old = getenv("XDG_DATA_HOME");
    // The old value is copied before setenv runs, because the pointer from getenv need not stay
    // valid after the environment changes.
    if (old) saved = old;
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
  }
  ~ScopedDataHome() {
    // An unset variable is removed again rather than set to an empty text, which a program could
    // tell apart.
    if (saved)
      setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  std::optional<std::string> saved;
};

class SourceCommands : public ::testing::Test {
 protected:
  // The state is made in the body, when the variable already points into the test's folder.
  // Members go in reverse order: the state first, then the variable is restored, and the folder is
  // last, so their declaration order matters.
  SourceCommands() : data_home_(folder_.path / "data") { state_ = test::make_state(folder_.path); }
  Backend& backend() { return *state_->backend; }
  fs::path extraction() { return folder_.path / "data" / "com.lumetra.player" / "提取的音频"; }

  test::TempFolder folder_;
  ScopedDataHome data_home_;
  std::unique_ptr<AppState> state_;
};

// The check runs one way: each granted name must be in the table, while a table entry that is not
// granted goes unreported.
TEST(CommandTable, EveryGrantedProgramCommandHasABody) {
  const auto table = program_commands();
  for (std::string_view name : granted_commands()) {
    if (name.starts_with("plugin:")) continue;  // the shell's own dialog and event commands
    const bool has_body =
        std::any_of(table.begin(), table.end(), [&](const CommandEntry& entry) { return entry.name == name; });
    EXPECT_TRUE(has_body) << name << " is granted to the page but has no body";
  }
  EXPECT_EQ(command_not_found("export_audio"), "Command export_audio not found");
}

TEST(RouteTones, EachToneIsTheFadedSineOfItsFrequencyOnBothChannels) {
  // The samples are interleaved, left at 2 * i and right at 2 * i + 1, so the vector holds two
  // floats for each frame.
  const std::vector<float> tone = synthesize_route_tone(440.0f);
  ASSERT_EQ(tone.size(), 2 * kRouteToneFrames);
  float peak = 0;
  for (std::size_t i = 0; i < kRouteToneFrames; ++i) {
    ASSERT_EQ(tone[2 * i], tone[2 * i + 1]) << i;
    peak = std::max(peak, std::abs(tone[2 * i]));
  }
  EXPECT_NEAR(peak, 0.12f, 1e-4f);
  EXPECT_EQ(tone[0], 0.0f);
  // Full level from 0.125 s to 11.875 s: a quarter period after 0.5 s the sine is at its top.
  const std::size_t top = 24000 + 48000 / 440 / 4;
  // Integer division gives 48000 / 440 = 109 and 109 / 4 = 27, so `top` is frame 24027. The sine
  // has then run 220.2475 periods, just short of the quarter period where it peaks, and no fade is
  // acting on it.
  EXPECT_NEAR(tone[2 * top], 0.12f * std::sin(2 * M_PI * 440.0 * top / 48000.0), 1e-4);
  // A 0.125 s fade is 6000 frames, so one frame before silence the gain is 1/6000, the same as
  // 8/48000. The last sample can therefore be at most 0.12 / 6000 = 0.00002, plus a little for
  // rounding.
  EXPECT_LT(std::abs(tone[2 * (kRouteToneFrames - 1)]), 0.12f * 8.0f / 48000.0f + 1e-6f);
  EXPECT_EQ(route_tone_name(2, 554.37f), "通路测试 2 · 554 Hz");
  EXPECT_EQ(route_tone_name(3, 659.25f), "通路测试 3 · 659 Hz");
}

TEST_F(SourceCommands, TestTonesAreThreeFileLessRecordsUntilTheMemoryBudgetIsSpent) {
  auto first = call(*state_, "diagnostic_audio");
  ASSERT_TRUE(first) << first.error();
  // The first two literals join into one text, so three parts are searched for. The first stops at
  // the opening of the peaks, whose values are not compared.
  for (const char* part : {R"([{"id":1,"name":"通路测试 1 · 440 Hz","path":null,"sampleRate":48000,"channels":2,)"
                           R"("frames":576000,"peaks":[)",
                           R"({"id":2,"name":"通路测试 2 · 554 Hz","path":null,)",
                           R"({"id":3,"name":"通路测试 3 · 659 Hz","path":null,)"}) {
    EXPECT_NE(first->find(part), std::string::npos) << part;
  }
  EXPECT_EQ(first->find("decoder"), std::string::npos);
  // Calls two to four bring the records to 12, each tone holding 576000 frames of two float
  // channels.
  for (int call_number = 2; call_number <= 4; ++call_number) ASSERT_TRUE(call(*state_, "diagnostic_audio"));
  EXPECT_EQ(text_of(call(*state_, "diagnostic_audio")), "error: 通路测试音已添加，请使用现有测试音");
  EXPECT_EQ(registered(backend()), 14u);  // the fifth call's first two stay
  // With 14 tones kept there is no room for even one more, so this call fails at its first tone
  // and the count stays as it was.
  EXPECT_EQ(text_of(call(*state_, "diagnostic_audio")), "error: 通路测试音已添加，请使用现有测试音");
  EXPECT_EQ(registered(backend()), 14u);
  // A tone has no path to be remembered by, so it leaves nothing in the import memo.
  EXPECT_TRUE((*backend().importMemo.lock())->empty());
}

TEST_F(SourceCommands, ExportPartsAreReadAsObjectsOrPairsAndChecksComeBeforeAnyFileIsMade) {
  ASSERT_TRUE(call(*state_, "diagnostic_audio"));  // ids 1 to 3, 576000 frames each
  const fs::path out = folder_.path / "out.wav";
  // Each case is one refused `parts` value with its full answer. A region is [in, out, fade, fade]
  // in frames with `out` exclusive, so [5,5] is empty, 576000 is the largest `out` for a tone, and
  // a fade of 11 exceeds a part of 10 frames.
  struct Case {
    const char* what;
    std::string parts;
    std::string answer;
  } cases[] = {
      {"not an array", R"({"id":1})",
       "error: invalid args `parts` for command `export_audio`: invalid type: map, expected a sequence"},
      {"negative id", R"([{"id":-1,"region":[0,1,0,0]}])",
       "error: invalid args `parts` for command `export_audio`: invalid value: integer `-1`, expected u64"},
      {"fractional id", R"([[1.5,[0,1,0,0]]])",
       "error: invalid args `parts` for command `export_audio`: invalid type: floating point `1.5`, expected u64"},
      {"third element", R"([[1,[0,1,0,0],7]])",
       "error: invalid args `parts` for command `export_audio`: invalid length 3, expected fewer elements in array"},
      {"neither form", R"([7])",
       "error: invalid args `parts` for command `export_audio`: invalid type: integer `7`, expected struct ExportPart"},
      {"no region", R"([{"id":1}])",
       "error: invalid args `parts` for command `export_audio`: missing field `region`"},
      {"unknown id after a good part", R"([[1,[0,10,0,0]],{"id":9,"region":[0,10,0,0]}])", "error: 导出源尚未加载"},
      {"empty region", R"([[1,[5,5,0,0]]])", "error: Invalid IN/OUT or fade length (OUT is exclusive)"},
      {"past the end", R"([[1,[0,576001,0,0]]])", "error: Invalid IN/OUT or fade length (OUT is exclusive)"},
      {"fade longer than the part", R"([[1,[0,10,11,0]]])", "error: Invalid IN/OUT or fade length (OUT is exclusive)"},
      {"empty list", "[]", "error: 请先添加导出片段"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(call(*state_, "export_audio", export_args(out, c.parts))), c.answer) << c.what;
    // The file must be absent after each refusal, also because the successful export below writes
    // to this same path and an export refuses a file that exists.
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
  // The empty list would be refused too, so this answer shows that the missing path is reported
  // first.
  EXPECT_EQ(text_of(call(*state_, "export_audio", R"({"parts":[]})")),
            "error: invalid args `path` for command `export_audio`: command export_audio missing required key path");

  // Up to the last frame, a fade as long as the part, an extra member ignored: a tone exports as Float32.
  auto written = call(*state_, "export_audio",
                      export_args(out, R"([[1,[575990,576000,10,0]],{"id":2,"region":[0,5,0,5],"x":1}])"));
  ASSERT_TRUE(written) << written.error();
  // The parts give 10 + 5 = 15 frames. Both ask for a fade, but applyFades is false, so the result
  // counts as unprocessed.
  EXPECT_EQ(*written, R"({"frames":15,"sampleRate":48000,"channels":2,"bitsPerSample":32,"sampleFormat":"Float32",)"
                      R"("processed":false,"decodeWarnings":[]})");
}

TEST_F(SourceCommands, ARelativePathIsRefusedEvenWhenTheWorkingFolderHoldsSuchAFile) {
  // The file exists under the very name asked for, so the refusals below can't come from a missing
  // file.
  make_wav(folder_.path / "a.wav", 0.25);
  const fs::path before = fs::current_path();
  fs::current_path(folder_.path);
  const std::string relative = text_of(call(*state_, "import_audio", path_args("a.wav")));
  const std::string dotted = text_of(call(*state_, "import_audio", path_args("./a.wav")));
  // The working folder belongs to the whole process, so it is put back before the first check.
  fs::current_path(before);
  EXPECT_EQ(relative, "error: 素材路径不完整（不是从根目录开始的路径）：a.wav");
  EXPECT_EQ(dotted, "error: 素材路径不完整（不是从根目录开始的路径）：./a.wav");
  EXPECT_EQ(registered(backend()), 0u);
  EXPECT_TRUE(call(*state_, "import_audio", path_args(folder_.path / "a.wav")));
}

TEST_F(SourceCommands, ImportedFilesAreReadAgainWithTheirImportFingerprintsAndOthersFromTheirSamples) {
  const fs::path a = folder_.path / "a.wav", b = folder_.path / "b.wav";
  // 24-bit sources make the export format telling: PCM24 can only come from reading the files
  // again, as decoded samples export as Float32.
  make_wav(a, 0.5, "pcm_s24le");
  make_wav(b, 0.25, "pcm_s24le");
  ASSERT_TRUE(call(*state_, "import_audio", path_args(a)));  // id 1
  ASSERT_TRUE(call(*state_, "import_audio", path_args(b)));  // id 2
  ASSERT_TRUE(call(*state_, "diagnostic_audio"));            // ids 3 to 5

  ExportAudioArguments args{.path = (folder_.path / "x.wav").string(),
                            .parts = {{1, {0, 100, 0, 0}}, {2, {0, 100, 0, 0}}, {1, {100, 200, 0, 0}}, {3, {0, 5, 0, 0}}},
                            .apply_fades = true};
  auto request = resolve_export_parts(backend(), args);
  ASSERT_TRUE(request) << request.error();
  // Three of the four parts come from files and each adds its own fingerprint, so `a` is listed
  // twice. The tone adds none.
  ASSERT_EQ(request->fingerprints.size(), 3u);
  EXPECT_EQ(request->fingerprints[0].first, fs::canonical(a).string());
  EXPECT_EQ(request->fingerprints[1].first, fs::canonical(b).string());
  EXPECT_EQ(request->fingerprints[2].first, fs::canonical(a).string());
  EXPECT_EQ(*request->segments[0].source.file_path(), fs::canonical(a).string());
  EXPECT_EQ(request->segments[3].source.file_path(), nullptr);
  EXPECT_TRUE(request->apply_fades);

  // Imported again after a change: the memo now names id 6, so id 1 is rendered from what it decoded.
  std::filesystem::last_write_time(a, std::filesystem::last_write_time(a) + std::chrono::seconds(1));
  // Moving the file time by one second is enough for the import to make a new record. Ids 1 to 5
  // are taken, so it gets 6.
  ASSERT_TRUE(call(*state_, "import_audio", path_args(a)));
  args.parts = {{1, {0, 100, 0, 0}}, {6, {0, 100, 0, 0}}};
  request = resolve_export_parts(backend(), args);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->segments[0].source.file_path(), nullptr);
  // Only the part with id 6 is tied to the file, so the one fingerprint is its own.
  ASSERT_EQ(request->fingerprints.size(), 1u);

  // Two parts of one file and one of another keep the files' 24-bit precision, fades on or off.
  const fs::path out = folder_.path / "joined.wav";
  // The frames add up to 1000 + 10 + 1000 = 2010. Applying the two 5-frame fades makes new sample
  // values, which are written as floats.
  auto written = call(*state_, "export_audio", export_args(out, "[[6,[0,1000,0,0]],[2,[10,20,5,5]],[6,[0,1000,0,0]]]", true));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, R"({"frames":2010,"sampleRate":48000,"channels":2,"bitsPerSample":32,"sampleFormat":"Float32",)"
                      R"("processed":true,"decodeWarnings":[]})");
  // An export writes only to a new file, so the first result has to go before the same path is
  // used again.
  fs::remove(out);
  written = call(*state_, "export_audio", export_args(out, "[[6,[0,1000,0,0]],[2,[10,20,5,5]],[6,[0,1000,0,0]]]"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, R"({"frames":2010,"sampleRate":48000,"channels":2,"bitsPerSample":24,"sampleFormat":"PCM24",)"
                      R"("processed":false,"decodeWarnings":[]})");
  // rfind with position 0 tests for a prefix, which leaves the path at the end of the message out
  // of the comparison.
  EXPECT_EQ(text_of(call(*state_, "export_audio", export_args(out, "[[6,[0,1000,0,0]]]"))).rfind(
                "error: 导出必须使用新文件，不能覆盖原音频：", 0),
            0u);
  // The temporary stream closes at the end of this statement, so the added bytes are in the file
  // before the export checks its fingerprint.
  std::ofstream(b, std::ios::app) << "changed";
  EXPECT_EQ(text_of(call(*state_, "export_audio", export_args(folder_.path / "y.wav", "[[2,[0,10,0,0]]]"))),
            "error: 源文件已改变，请重新导入后再导出");
}

TEST_F(SourceCommands, AVideoBecomesANewWavInTheExtractionFolderThatImportAnswersFromTheMemo) {
  const fs::path video = folder_.path / "concert.mp4";
  run_tool("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i "
           "sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:v mpeg4 -c:a aac -shortest '" +
           video.string() + "'");
  auto first = call(*state_, "extract_video_audio", path_args(video));
  ASSERT_TRUE(first) << first.error();
  const fs::path wav = extraction() / "concert - 提取音频.wav";
  EXPECT_EQ(first->rfind(R"({"id":1,"name":"concert - 提取音频","path":)" + test::quoted(wav.string()) +
                             R"(,"sampleRate":48000,"channels":2,)",
                         0),
            0u)
      << first->substr(0, 300);
  EXPECT_TRUE(fs::is_regular_file(wav));
  // The same text, id included, shows that the extraction entered its WAV in the memo and that no
  // second record was made.
  EXPECT_EQ(text_of(call(*state_, "import_audio", path_args(wav))), text_of(first));

  auto second = call(*state_, "extract_video_audio", path_args(video));
  ASSERT_TRUE(second) << second.error();
  // The raw string needs the delimiter x because the name ends in a bracket followed by a quote,
  // which would close a plain one.
  EXPECT_EQ(second->rfind(R"x({"id":2,"name":"concert - 提取音频 (2)","path":)x", 0), 0u) << second->substr(0, 200);
  EXPECT_TRUE(fs::is_regular_file(extraction() / "concert - 提取音频 (2).wav"));

  const fs::path audio = folder_.path / "plain.wav";
  make_wav(audio, 0.1);
  EXPECT_EQ(text_of(call(*state_, "extract_video_audio", path_args(audio))), "error: 该视频格式暂不支持提取音频");
  // Only the two extractions left records; the import from the memo and the refused WAV added
  // none.
  EXPECT_EQ(registered(backend()), 2u);
}

using test::stereo_device;

TEST_F(SourceCommands, ExtractionIsRefusedWhileAClipPlaysAndRunsWhileItIsPaused) {
  // The host is local to this test and is destroyed before the fixture's state, so the engine
  // using it is stopped on the last line.
  OfflineAudioHost host({stereo_device()});
  backend().audioHost = test::borrow(host);
  const fs::path video = folder_.path / "clip.mkv";
  // The file holds a FLAC track and no picture, and extraction still accepts it below.
  run_tool("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 -ac 2 -c:a flac '" +
           video.string() + "'");
  ASSERT_TRUE(call(*state_, "diagnostic_audio"));
  ASSERT_TRUE(call(*state_, "open_output"));
  const std::string launch = R"({"id":1,"cue":5,"region":[0,48000,0,0],"looped":false,"play":true,"frame":null})";
  ASSERT_EQ(text_of(call(*state_, "launch_cue", launch)), "ok: null");
  // Only 256 of the clip's 48000 frames are rendered, so it is far from its end when the
  // extraction is asked for.
  ASSERT_TRUE(host.render(256));
  EXPECT_EQ(text_of(call(*state_, "extract_video_audio", path_args(video))), "error: 请先停止播放，再提取视频音轨");
  // The refusal comes before the extraction folder is made.
  EXPECT_FALSE(fs::exists(extraction()));

  ASSERT_EQ(text_of(call(*state_, "transport", R"({"action":"pause"})")), "ok: null");
  ASSERT_TRUE(host.render(256));
  EXPECT_TRUE(call(*state_, "extract_video_audio", path_args(video)));
  auto engine = backend().engine.lock();
  stop_output_engine(**engine);
}

}  // namespace
}  // namespace lumetra
