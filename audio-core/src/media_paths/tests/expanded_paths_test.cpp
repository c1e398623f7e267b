/*
 * Tests the folder walk against real files in a temporary directory, covering order, links,
 * duplicates, warnings, both limits and the JSON reply. Each test builds a small tree, expands one
 * or more paths and compares the whole lists. Many expectations rest on the walk taking the last
 * given path first, which decides which text of a file is kept and which warning comes first.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../../platform/src/files/tests/test_fs.hpp"
#include "media_paths/expanded_paths.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty directory tree, removed again afterwards.
class ExpandPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart; remove_all clears what an interrupted
    // run with the same name left behind.
    root_ = fs::temp_directory_path() / ("lumetra-expand-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates missing parent folders, writes a one-byte file and returns its full path in the form
  // the walk reports.
  std::string touch(const std::string& relative) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path.string();
  }
  std::string at(const std::string& relative) const { return (root_ / relative).string(); }

  fs::path root_;
};

TEST_F(ExpandPaths, AnEmptyRequestGivesNothing) {
  auto expanded = expand_paths({});
  ASSERT_TRUE(expanded) << expanded.error();
  EXPECT_TRUE(expanded->files.empty());
  EXPECT_TRUE(expanded->warnings.empty());
  EXPECT_EQ(expanded_paths_json(*expanded), R"({"files":[],"warnings":[]})");
}

TEST_F(ExpandPaths, NestedFoldersGiveTheirMediaFilesSortedByLowerCase) {
  touch("show/B.wav");
  touch("show/a.wav");
  touch("show/notes.txt");
  touch("show/.mp3");
  touch("show/noextension");
  touch("show/act 2/x.MP3");
  touch("show/act 2/deeper/clip.Mp4");
  touch("show/act 2/deeper/cover.jpg");

  auto expanded = expand_paths({at("show")});
  ASSERT_TRUE(expanded) << expanded.error();
  // The lower-case paths compare byte by byte: "a.wav" precedes "act 2" because '.' sorts before
  // 'c', and "B.wav" comes last as "b.wav".
  const std::vector<std::string> expected = {at("show/a.wav"), at("show/act 2/deeper/clip.Mp4"),
                                             at("show/act 2/x.MP3"), at("show/B.wav")};
  EXPECT_EQ(expanded->files, expected);
  EXPECT_TRUE(expanded->warnings.empty());
}

TEST_F(ExpandPaths, FilesWithEqualLowerCaseFormsKeepTheirAcceptanceOrder) {
  const std::string upper = touch("A.wav");
  const std::string lower = touch("a.wav");
  auto expanded = expand_paths({lower, upper});  // the last given is walked first
  ASSERT_TRUE(expanded) << expanded.error();
  // Both keys are "a.wav", so only the stable sort keeps `upper`, which was walked first, in
  // front.
  EXPECT_EQ(expanded->files, (std::vector<std::string>{upper, lower}));
}

TEST_F(ExpandPaths, LinksAreNeverFollowedNorReported) {
  const std::string target = touch("real/song.wav");
  fs::create_directories(root_ / "show");
  fs::create_symlink(target, root_ / "show/link.wav");
  fs::create_directory_symlink(root_ / "real", root_ / "show/linked-folder");
  fs::create_symlink(target, root_ / "direct.wav");

  // A linked folder given directly stays a link however its path ends.
  auto expanded = expand_paths({at("show"), at("direct.wav"), at("show/linked-folder/"),
                                at("show/linked-folder/."), at("show/linked-folder//./")});
  ASSERT_TRUE(expanded) << expanded.error();
  EXPECT_TRUE(expanded->files.empty());
  EXPECT_TRUE(expanded->warnings.empty());
}

TEST_F(ExpandPaths, EachFileIsListedOnceUnderTheTextMetFirst) {
  const std::string song = touch("show/song.wav");
  const std::string other_text = at("show/../show/song.wav");
  // The walk takes these from the end, so `other_text` is accepted first. The two `song` entries
  // and the one found in the folder share its canonical path and are skipped.
  auto expanded = expand_paths({song, at("show"), song, other_text});
  ASSERT_TRUE(expanded) << expanded.error();
  EXPECT_EQ(expanded->files, (std::vector<std::string>{other_text}));
}

TEST_F(ExpandPaths, MissingPathsWarnAndTheWalkGoesOn) {
  const std::string song = touch("song.flac");
  // The length of 12 counts the embedded NUL; without it the string would end at "bad". This path
  // is walked first, so its warning is number 0 and the missing file's is number 1.
  auto expanded = expand_paths({at("gone.wav"), song, std::string("bad\0name.wav", 12)});
  ASSERT_TRUE(expanded) << expanded.error();
  EXPECT_EQ(expanded->files, (std::vector<std::string>{song}));
  ASSERT_EQ(expanded->warnings.size(), 2u);
  EXPECT_EQ(expanded->warnings[1], at("gone.wav") + "：No such file or directory (os error 2)");
}

TEST_F(ExpandPaths, OnlyTheFirstTwentyWarningsAreKept) {
  std::vector<std::string> paths;
  for (int i = 0; i < 25; ++i) paths.push_back(at("missing-" + std::to_string(i)));
  auto expanded = expand_paths(paths);
  ASSERT_TRUE(expanded) << expanded.error();
  ASSERT_EQ(expanded->warnings.size(), 20u);
  // Walked from the end, the 25 paths warn from missing-24 downwards; the twentieth warning is for
  // missing-5, and the last five are dropped.
  EXPECT_EQ(expanded->warnings.front().rfind(at("missing-24") + "：", 0), 0u);
  EXPECT_EQ(expanded->warnings.back().rfind(at("missing-5") + "：", 0), 0u);
}

TEST_F(ExpandPaths, AnUnlistableFolderWarns) {
  // Root can list a folder whatever its mode, so no warning would arise.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  touch("locked/song.wav");
  fs::permissions(root_ / "locked", fs::perms::none);
  auto expanded = expand_paths({at("locked")});
  // Restored before the assertions, so that TearDown can delete the folder even when one of them
  // fails.
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  ASSERT_TRUE(expanded) << expanded.error();
  EXPECT_EQ(expanded->warnings, (std::vector<std::string>{at("locked") + "：Permission denied (os error 13)"}));
}

// A damaged entry in the middle of a folder (on a file system that fails to list it once) is reported with
// the system's text alone, and the entries after it are still found.
TEST_F(ExpandPaths, AListingGoesOnPastAnEntryItCannotRead) {
  lumetra::testing::TestFileSystem damaged(root_ / "backing", root_ / "mounted", 255);
  if (!damaged.mounted()) GTEST_SKIP() << "no FUSE file system can be mounted here";
  for (const char* name : {"a.wav", "b.flac", "m.unreadable", "x.wav", "y.mp3", "z.mp4"}) {
    std::ofstream(root_ / "backing" / name) << "x";
  }
  auto expanded = expand_paths({at("mounted")});
  ASSERT_TRUE(expanded) << expanded.error();
  const std::string folder = at("mounted");
  // The result is sorted, so this check does not depend on the order in which the file system
  // lists the names.
  EXPECT_EQ(expanded->files, (std::vector<std::string>{folder + "/a.wav", folder + "/b.flac", folder + "/x.wav",
                                                       folder + "/y.mp3", folder + "/z.mp4"}));
  EXPECT_EQ(expanded->warnings, std::vector<std::string>{"Input/output error (os error 5)"});
}

TEST_F(ExpandPaths, TheScanLimitCountsEveryEntryTaken) {
  // The folder itself plus 19999 entries is exactly the limit.
  for (int i = 0; i < 19998; ++i) touch("big/n" + std::to_string(i) + ".txt");
  touch("big/song.wav");
  auto expanded = expand_paths({at("big")});
  ASSERT_TRUE(expanded) << expanded.error();
  EXPECT_EQ(expanded->files, (std::vector<std::string>{at("big/song.wav")}));

  // The missing path is taken first and counts although it only warns: 1 + 1 folder + 19999
  // entries make 20001.
  auto over = expand_paths({at("big"), at("not-even-there")});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "文件夹内容超过扫描上限（20000 项），请分批导入");
}

TEST_F(ExpandPaths, TheFileLimitIsTwoThousandDistinctFiles) {
  for (int i = 0; i < 2000; ++i) touch("many/f" + std::to_string(i) + ".wav");
  // f0.wav is taken first and then met again inside the folder. The repeat is skipped before the
  // limit is checked, so the count stays at 2000.
  auto expanded = expand_paths({at("many"), at("many/f0.wav")});
  ASSERT_TRUE(expanded) << expanded.error();
  EXPECT_EQ(expanded->files.size(), 2000u);

  // One more distinct file makes 2001, which fails the whole request instead of shortening the
  // list.
  touch("many/f2000.wav");
  auto over = expand_paths({at("many")});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "单次最多导入 2000 个音视频文件，请分批选择");
}

TEST_F(ExpandPaths, RepliesAreEscapedJson) {
  ExpandedPaths expanded{{"/a/\"q\".wav"}, {"x：y"}};
  // Quotes gain a backslash, while the full-width colon is written as it is.
  EXPECT_EQ(expanded_paths_json(expanded), R"({"files":["/a/\"q\".wav"],"warnings":["x：y"]})");
}

}  // namespace
}  // namespace lumetra
