/*
 * Follows a file that is written before it has a name: it is created in a folder, filled through
 * its descriptor, then named or discarded. The tests run in fresh temporary folders and count
 * directory entries, so a leftover or premature name shows up as a wrong count. One test repeats
 * the steps on a FUSE mount, where naming has to work by other means.
 */
#include "wav/new_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// Owns the directory for one test and removes it with everything inside when the test leaves, also
// after a failed ASSERT.
struct Folder {
  fs::path path;
  Folder() {
    // mkdtemp writes the generated name over the X's in place, so this must be a writable array.
    char name[] = "/tmp/lumetra-new-file-XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { fs::remove_all(path); }
  // Counts direct children only; a file without a name has no directory entry and so adds nothing.
  std::size_t entries() const { return std::distance(fs::directory_iterator(path), fs::directory_iterator()); }
};

std::string content(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UnnamedFile, HasNoNameUntilNamedAndNeverReplacesAFile) {
  Folder folder;
  auto file = create_unnamed_file(folder.path);
  ASSERT_TRUE(file) << file.error();
  EXPECT_FALSE(file->temporary) << "this file system has unnamed files";
  ASSERT_EQ(::write(file->file.get(), "take 1", 6), 6);
  EXPECT_EQ(folder.entries(), 0u);

  // The temporary stream is closed at the end of this statement, so "keep" is on disk before the
  // naming attempt.
  std::ofstream(folder.path / "taken.wav") << "keep";
  // A taken name is a successful call holding false, not an error, and the same file can still be
  // named afterwards.
  auto refused = name_unnamed_file(*file, folder.path / "taken.wav");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_FALSE(*refused);
  EXPECT_EQ(content(folder.path / "taken.wav"), "keep");

  auto named = name_unnamed_file(*file, folder.path / "new.wav");
  ASSERT_TRUE(named) << named.error();
  EXPECT_TRUE(*named);
  // Discarding after a successful naming must leave the named file alone: the two entries are
  // taken.wav and new.wav.
  discard_unnamed_file(*file);
  EXPECT_EQ(content(folder.path / "new.wav"), "take 1");
  EXPECT_EQ(folder.entries(), 2u);
}

// A FUSE view of a folder (as a network place in the file dialog is) has neither unnamed files nor a
// no-replace rename; a new file still gets its name there, never over another.
TEST(UnnamedFile, IsNamedInAFolderWithoutUnnamedFilesOrANoReplaceRename) {
  Folder real, view;
  const std::string mount = "bindfs --no-allow-other '" + real.path.string() + "' '" + view.path.string() + "' 2>/dev/null";
  if (std::system("command -v bindfs >/dev/null") != 0 || std::system(mount.c_str()) != 0)
    GTEST_SKIP() << "no FUSE mount can be made here";
  // Declared after the folders, so it is destroyed before them: the view is unmounted before
  // Folder deletes its path, which would otherwise reach through the mount into the real folder.
  struct Unmount {
    std::string command;
    ~Unmount() { (void)std::system(command.c_str()); }
  } unmount{"fusermount -u '" + view.path.string() + "'"};

  std::ofstream(view.path / "taken.wav") << "keep";
  for (const char* name : {"taken.wav", "new.wav"}) {
    auto file = create_unnamed_file(view.path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_EQ(::write(file->file.get(), "take 1", 6), 6);
    auto named = name_unnamed_file(*file, view.path / name);
    ASSERT_TRUE(named) << name << ": " << named.error();
    EXPECT_EQ(*named, std::string(name) == "new.wav") << name;
    discard_unnamed_file(*file);
  }
  // The results are read from the real folder, past the mount; a temporary file left by either
  // round would raise the count to 3.
  EXPECT_EQ(content(real.path / "taken.wav"), "keep");
  EXPECT_EQ(content(real.path / "new.wav"), "take 1");
  EXPECT_EQ(real.entries(), 2u) << "a temporary file is left";
}

TEST(UnnamedFile, ADiscardedFileLeavesNothingAndAMissingFolderSaysWhy) {
  Folder folder;
  auto file = create_unnamed_file(folder.path);
  ASSERT_TRUE(file) << file.error();
  discard_unnamed_file(*file);
  EXPECT_EQ(folder.entries(), 0u);
  auto missing = create_unnamed_file(folder.path / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lumetra
