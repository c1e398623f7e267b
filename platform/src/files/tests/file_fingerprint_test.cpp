/*
 * Checks fingerprints against files whose size and times the tests set themselves. Each test works
 * in its own temporary folder, so no file carries over. Setting the time explicitly keeps the
 * results independent of the clock.
 */
#include "files/file_fingerprint.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace lumetra {
namespace {

using testing::TempFolder;
using testing::write_text;

void set_last_write(const std::filesystem::path& path, time_t seconds, long nanoseconds) {
  // The first entry is the access time and the second the modification time, which is the one the
  // fingerprint reads.
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileFingerprint, ReportsSizeAndLastWriteTime) {
  TempFolder folder;
  const auto path = folder.path / "clip.wav";
  write_text(path, "12345");
  set_last_write(path, 1700000000, 123456789);
  const auto fingerprint = read_file_fingerprint(path);
  ASSERT_TRUE(fingerprint) << fingerprint.error();
  EXPECT_EQ(fingerprint->size, 5u);
  // 1700000000 seconds and 123456789 nanoseconds joined into one count.
  EXPECT_EQ(fingerprint->last_write, std::chrono::nanoseconds(1700000000123456789));
}

TEST(FileFingerprint, ARewriteOfTheSameSizeWithANewTimeDiffers) {
  TempFolder folder;
  const auto path = folder.path / "clip.wav";
  write_text(path, "abc");
  set_last_write(path, 1700000000, 0);
  const auto before = read_file_fingerprint(path);
  write_text(path, "xyz");
  // Must follow the write, which sets the time to the present. One nanosecond apart, so the file
  // system has to store times that finely.
  set_last_write(path, 1700000000, 1);
  const auto after = read_file_fingerprint(path);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->size, after->size);
  EXPECT_NE(*before, *after);
  EXPECT_EQ(*after, *read_file_fingerprint(path));
}

TEST(FileFingerprint, FollowsLinksAndNeedsNoReadPermission) {
  TempFolder folder;
  const auto path = folder.path / "locked.wav";
  write_text(path, "content");
  // Metadata needs search permission on the folders, not read permission on the file.
  std::filesystem::permissions(path, std::filesystem::perms::none);
  std::filesystem::create_symlink(path, folder.path / "link.wav");
  const auto fingerprint = read_file_fingerprint(folder.path / "link.wav");
  ASSERT_TRUE(fingerprint) << fingerprint.error();
  // Seven is the length of "content"; the link's own size would be the length of the path it
  // holds.
  EXPECT_EQ(fingerprint->size, 7u);
}

TEST(FileFingerprint, AMissingFileGivesTheSystemText) {
  TempFolder folder;
  const auto fingerprint = read_file_fingerprint(folder.path / "gone.wav");
  ASSERT_FALSE(fingerprint);
  // Expects the C library's English message, with ENOENT being 2 on Linux.
  EXPECT_EQ(fingerprint.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lumetra
