/*
 * Runs the cache file functions against the real file system, inside a scratch directory made for
 * each test. The path covered is create, write, map and compare, for the unnamed and the named way
 * alike. Since the files have no directory entry, the tests learn about them through the
 * descriptor's link in /proc.
 */
#include "cache_file/cache_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace lumetra {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path;
  Folder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer that it can
    // also return.
    std::string pattern = (fs::temp_directory_path() / "lumetra-cache-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
};

// For an unlinked file Linux gives the former path followed by " (deleted)".
std::string fd_target(int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string(); }

TEST(CacheFile, BothWaysLeaveNoNameBehindAndMapWhatWasWritten) {
  Folder folder;
  for (auto create : {&create_cache_file, &create_named_cache_file}) {
    auto file = create(folder.path);
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(fs::is_empty(folder.path));
    EXPECT_NE(fd_target(file->get()).find("(deleted)"), std::string::npos) << fd_target(file->get());
    const char text[] = "eight by";
    // The array holds nine bytes with its terminator; writing 8 makes the size check below exact.
    ASSERT_TRUE(write_all(file->get(), std::as_bytes(std::span(text, 8))));
    auto mapping = ReadOnlyMapping::map(std::move(*file));
    ASSERT_TRUE(mapping) << mapping.error();
    ASSERT_EQ(mapping->bytes().size(), 8u);
    EXPECT_EQ(std::memcmp(mapping->bytes().data(), text, 8), 0);
  }
}

TEST(CacheFile, TheNamedFallbackUsesDotTmpAndSixCharacters) {
  Folder folder;
  auto file = create_named_cache_file(folder.path);
  ASSERT_TRUE(file) << file.error();
  // Cuts off the " (deleted)" suffix, leaving .tmp plus six characters, hence 10.
  const std::string name = fs::path(fd_target(file->get()).substr(0, fd_target(file->get()).find(" (deleted)"))).filename();
  ASSERT_EQ(name.size(), 10u) << name;
  EXPECT_EQ(name.substr(0, 4), ".tmp");
  for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
}

TEST(CacheFile, FailuresAreTheSystemsText) {
  Folder folder;
  EXPECT_EQ(create_cache_file(folder.path / "absent").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(create_named_cache_file(folder.path / "absent").error(), "No such file or directory (os error 2)");
  auto empty = create_cache_file(folder.path);
  ASSERT_TRUE(empty);
  // Nothing was written, so map sees length 0 and returns EINVAL, which is 22.
  EXPECT_EQ(ReadOnlyMapping::map(std::move(*empty)).error(), "Invalid argument (os error 22)");
}

}  // namespace
}  // namespace lumetra
