// import_audio through the dispatcher on WAV files made by ffmpeg, and the body with a decode that changes
// the file while it runs.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <fstream>

#include "command_rig.hpp"
#include "decode/choose_and_decode.hpp"
#include "json/json_writer.hpp"
#include "main/import_audio.hpp"

namespace lumetra {
namespace {

using test::call;
using test::text_of;

// A stereo 48 kHz WAV of `seconds` of a sine, made by ffmpeg.
void make_wav(const std::filesystem::path& path, double seconds, int frequency = 440) {
  // `-ac 2` turns the mono sine into stereo, and `-y` overwrites an existing file, which the test
  // that changes the file during its decode needs. The single quotes let the path contain spaces.
  const std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                              ":sample_rate=48000:duration=" + std::to_string(seconds) + " -ac 2 '" +
                              path.string() + "'";
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string path_args(const std::filesystem::path& path) {
  JsonWriter writer;
  write_string(writer, path.string());
  return R"({"path":)" + writer.out + "}";
}

// The temporary lock lasts until the end of the full expression, so the size is read while it is
// still held.
std::size_t registered(Backend& backend) { return (*backend.sources.sources.lock())->size(); }

// Moves the file's last-write time one second further.
void touch_later(const std::filesystem::path& path) {
  auto time = std::filesystem::last_write_time(path);
  // A whole second is visible even where file times have no finer resolution. The bytes stay the
  // same, so the time alone marks the change.
  std::filesystem::last_write_time(path, time + std::chrono::seconds(1));
}

class ImportAudio : public ::testing::Test {
 protected:
  ImportAudio() {
    state_ = test::make_state(folder_.path);
    // Two dots in the name show that only the last extension is dropped. A quarter second at 48000
    // Hz gives the 12000 frames expected below.
    wav_ = folder_.path / "Intro.final.wav";
    make_wav(wav_, 0.25);
  }
  test::TempFolder folder_;
  std::unique_ptr<AppState> state_;
  std::filesystem::path wav_;
};

TEST_F(ImportAudio, AnUnchangedFileIsAnsweredFromTheMemoAlsoUnderAnotherSpellingOfItsPath) {
  auto first = call(*state_, "import_audio", path_args(wav_));
  ASSERT_TRUE(first) << first.error();
  // `rfind` with position 0 is a prefix test; the peaks after it are left unchecked.
  EXPECT_EQ(first->rfind(R"({"id":1,"name":"Intro.final","path":)" + test::quoted(wav_.string()) +
                             R"(,"sampleRate":48000,"channels":2,"frames":12000,"peaks":[)",
                         0),
            0u)
      << first->substr(0, 200);
  EXPECT_TRUE(first->ends_with(R"(],"decoder":"native"})")) << first->substr(first->size() - 60);

  EXPECT_EQ(text_of(call(*state_, "import_audio", path_args(wav_))), text_of(first));
  std::filesystem::create_symlink(wav_, folder_.path / "link.wav");
  // This only builds the text of the path. The folder `sub` still has to be created before the
  // file system can resolve `sub/..`.
  const auto relative = folder_.path / "." / "sub" / ".." / "Intro.final.wav";
  std::filesystem::create_directory(folder_.path / "sub");
  EXPECT_EQ(text_of(call(*state_, "import_audio", path_args(folder_.path / "link.wav"))), text_of(first));
  EXPECT_EQ(text_of(call(*state_, "import_audio", path_args(relative))), text_of(first));
  EXPECT_EQ(registered(*state_->backend), 1u);
}

TEST_F(ImportAudio, ATouchedFileIsDecodedAgainUnderANewIdThatTheMemoThenKeeps) {
  ASSERT_TRUE(call(*state_, "import_audio", path_args(wav_)));
  touch_later(wav_);
  auto second = call(*state_, "import_audio", path_args(wav_));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->rfind(R"({"id":2,)", 0), 0u);
  // The third import repeats id 2, so the memo now answers with the newer record for this path.
  EXPECT_EQ(text_of(call(*state_, "import_audio", path_args(wav_))), text_of(second));
  EXPECT_EQ(registered(*state_->backend), 2u);
}

TEST_F(ImportAudio, AFileChangedDuringTheDecodeIsRefusedAndNothingIsRegistered) {
  Backend& backend = *state_->backend;
  ASSERT_TRUE(call(*state_, "import_audio", path_args(wav_)));
  // Without a new time the memo would answer and the decode below would not run.
  touch_later(wav_);
  // A copy, so what the import does to the memo afterwards cannot alter it. The lock is released
  // again before `import_audio` is called.
  const ImportMemo memo_before = **backend.importMemo.lock();
  // Decodes the intact file first and only then overwrites it with a longer one. The decode itself
  // succeeds, so the refusal has to come from noticing that the file changed.
  auto rewrite_while_decoding = [&](std::string path, std::filesystem::path cache) {
    auto decoded = decode_import(path, cache);
    make_wav(wav_, 0.5, 880);
    return decoded;
  };
  auto refused = import_audio(backend, wav_.string(), rewrite_while_decoding);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "读取期间源文件改变，请重试");
  EXPECT_EQ(registered(backend), 1u);
  const ImportMemo memo_after = **backend.importMemo.lock();
  ASSERT_EQ(memo_after.size(), memo_before.size());
  EXPECT_EQ(memo_after.begin()->second.record, memo_before.begin()->second.record);
  // The first import took id 1, so 2 is still the next one.
  EXPECT_EQ(backend.sources.next_id.load(), 2u) << "no id was used";
}

TEST_F(ImportAudio, MissingFilesAndFailedDecodesRegisterNothing) {
  EXPECT_EQ(text_of(call(*state_, "import_audio", path_args(folder_.path / "missing.wav"))),
            "error: No such file or directory (os error 2)");
  std::ofstream(folder_.path / "noise.wav") << "not audio at all";
  auto failed = call(*state_, "import_audio", path_args(folder_.path / "noise.wav"));
  EXPECT_FALSE(failed);
  // Neither failure may leave a source or a memo entry behind, or a later import could be answered
  // from it.
  EXPECT_EQ(registered(*state_->backend), 0u);
  EXPECT_TRUE((*state_->backend->importMemo.lock())->empty());
}

TEST(ImportDisplayName, IsTheLastComponentWithoutItsFinalExtension) {
  // A leading dot starts no extension, so ".hidden" stays whole. A trailing slash is ignored, so
  // "/m/a.b/" gives "a". Paths without a usable last component, such as "/", ".." and the empty
  // one, fall back to "Audio".
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/m/intro.final.wav", "intro.final"}, {"/m/.hidden", ".hidden"}, {"/m/noext", "noext"},
      {"song.mp3", "song"},                  {"/", "Audio"},            {"", "Audio"},
      {"/m/..", "Audio"},                    {"/m/a.b/", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(import_display_name(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace lumetra
