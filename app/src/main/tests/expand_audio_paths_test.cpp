// expand_audio_paths through the dispatcher on a real folder tree.

#include <gtest/gtest.h>

#include <fstream>

#include "command_rig.hpp"

namespace lumetra {
namespace {

using test::call;
using test::quoted;
using test::text_of;

class ExpandAudioPaths : public ::testing::Test {
 protected:
  ExpandAudioPaths() { state_ = test::make_state(folder_.path); }
  std::string touch(const std::string& name) {
    const auto path = folder_.path / name;
    // Lets `name` carry subfolders, as in "show/b.wav".
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // Its content is no real audio; the listing cannot depend on decoding it.
    std::ofstream(path) << "x";
    return path.string();
  }
  // Declared before `state_`, so it exists first and is destroyed last.
  test::TempFolder folder_;
  std::unique_ptr<AppState> state_;
};

TEST_F(ExpandAudioPaths, ListsEachMediaFileOnceAndLeavesOtherFilesOut) {
  const std::string wav = touch("show/b.wav");
  const std::string mp4 = touch("show/A.mp4");
  touch("show/notes.txt");
  const std::string show = (folder_.path / "show").string();
  const std::string missing = (folder_.path / "gone.wav").string();
  // b.wav is reachable twice, through its folder and by its own path.
  const std::string args = R"({"paths":[)" + quoted(show) + "," + quoted(wav) + "," + quoted(missing) + "]}";

  const std::string answer = text_of(call(*state_, "expand_audio_paths", args));
  // A.mp4 sorts before b.wav, notes.txt is dropped without a warning, and the missing path yields
  // a warning while the command still succeeds.
  EXPECT_EQ(answer, "ok: {\"files\":[" + quoted(mp4) + "," + quoted(wav) + "],\"warnings\":[" +
                        quoted(missing + "：No such file or directory (os error 2)") + "]}");
}

TEST_F(ExpandAudioPaths, AnswersEmptyListsForNoPathsAndRefusesOtherArguments) {
  EXPECT_EQ(text_of(call(*state_, "expand_audio_paths", R"({"paths":[]})")), R"(ok: {"files":[],"warnings":[]})");
  const std::string refused = text_of(call(*state_, "expand_audio_paths", R"({"paths":"a.wav"})"));
  EXPECT_TRUE(refused.starts_with("error: invalid args `paths` for command `expand_audio_paths`: ")) << refused;
}

}  // namespace
}  // namespace lumetra
