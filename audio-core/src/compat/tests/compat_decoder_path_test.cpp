/*
 * Tests the write-once path cell, the check for an installed decoder file and the place where the
 * decoder is looked for. The cell is tried from one thread and then from four at once, and the
 * file check runs on entries made in a temporary folder. The last test expects a file named
 * `audio-core-compat-tests` in the folder above `decoder`.
 */
#include "compat/compat_decoder_path.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// A temporary folder removed with its contents at scope end. `mkdtemp` writes the chosen name over
// the X's, so the pattern has to be a modifiable string.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "lumetra-compat-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
};

TEST(CompatDecoderPath, StoresOnceAndAnswersEqualAndDifferentPaths) {
  SetOncePath cell;
  EXPECT_EQ(cell.get(), nullptr);
  ASSERT_TRUE(cell.store("/opt/lumetra/decoder/vqk-decode"));
  EXPECT_TRUE(cell.store("/opt/lumetra/decoder/vqk-decode"));
  const auto other = cell.store("/elsewhere/vqk-decode");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "兼容解码路径已经设置");
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "/opt/lumetra/decoder/vqk-decode");
}

TEST(CompatDecoderPath, ConcurrentStoresLeaveOneWinnerAndReportTheRace) {
  for (int round = 0; round < 50; ++round) {
    SetOncePath cell;
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        const auto stored = cell.store("/decoder/" + std::to_string(t));
        // Each thread writes only its own element, and the results are read after the joins, so
        // they need no lock.
        results[t] = stored ? "ok" : stored.error();
      });
    }
    for (std::thread& thread : threads) thread.join();
    int winners = 0;
    for (const std::string& result : results) {
      // Timing decides which of the two refusals a losing thread gets, so both are accepted; only
      // the number of winners is fixed.
      if (result == "ok") ++winners;
      else EXPECT_TRUE(result == "兼容解码组件初始化冲突" || result == "兼容解码路径已经设置") << result;
    }
    EXPECT_EQ(winners, 1);
  }
}

TEST(CompatDecoderPath, OnlyAnAbsolutePlainFileCountsAsInstalled) {
  Folder folder;
  const fs::path file = folder.path / "vqk-decode";
  std::ofstream(file) << "#!/bin/sh\n";
  fs::create_directory(folder.path / "folder");
  fs::create_symlink(file, folder.path / "link");

  EXPECT_TRUE(is_installed_decoder_file(file));
  EXPECT_FALSE(is_installed_decoder_file(folder.path / "folder"));
  // The link is refused although its target has just passed, so the check must not follow links.
  EXPECT_FALSE(is_installed_decoder_file(folder.path / "link"));
  EXPECT_FALSE(is_installed_decoder_file(folder.path / "missing"));
  EXPECT_FALSE(is_installed_decoder_file(fs::relative(file, fs::current_path())));
}

TEST(CompatDecoderPath, TheCandidateLiesInTheDecoderFolderBesideTheExecutable) {
  const auto candidate = compat_decoder_candidate();
  ASSERT_TRUE(candidate) << candidate.error();
  EXPECT_EQ(candidate->filename(), "vqk-decode");
  EXPECT_EQ(candidate->parent_path().filename(), "decoder");
  EXPECT_TRUE(fs::is_regular_file(candidate->parent_path().parent_path() / "audio-core-compat-tests"));
}

}  // namespace
}  // namespace lumetra
