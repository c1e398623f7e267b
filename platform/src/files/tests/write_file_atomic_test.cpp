#include "files/write_file_atomic.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumetra {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;
namespace fs = std::filesystem;

std::string temp_name_for(const std::string& file_name, std::uint64_t try_number) {
  return atomic_temp_file_name(file_name, static_cast<long>(getpid()), try_number);
}

// Runs `body` in a forked child and returns the text it reported through a pipe.
template <class Body>
std::string run_in_child(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string report = body();
    [[maybe_unused]] ssize_t ignored = ::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return report;
}

TEST(WriteFileAtomic, CreatesANewTargetWithoutMakingABackupOrLeavingATemporaryFile) {
  TempFolder folder;
  const fs::path target = folder.path / "settings-v2.json";
  ASSERT_TRUE(write_file_atomic(target, "{\"a\":1}", folder.path / "settings-v2.backup.json"));
  EXPECT_EQ(read_text(target), "{\"a\":1}");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"settings-v2.json"});
}

TEST(WriteFileAtomic, BackupHoldsTheContentThatTheLatestWriteReplaced) {
  TempFolder folder;
  const fs::path target = folder.path / "show.lumetra";
  const fs::path backup = folder.path / "show.backup.json";
  ASSERT_TRUE(write_file_atomic(target, "first", backup));
  ASSERT_TRUE(write_file_atomic(target, "second, longer", backup));
  EXPECT_EQ(read_text(backup), "first");
  ASSERT_TRUE(write_file_atomic(target, "3", backup));
  EXPECT_EQ(read_text(target), "3");
  EXPECT_EQ(read_text(backup), "second, longer");
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"show.backup.json", "show.lumetra"}));
}

TEST(WriteFileAtomic, EmptyDataCreatesAnEmptyTarget) {
  TempFolder folder;
  ASSERT_TRUE(write_file_atomic(folder.path / "empty", "", std::nullopt));
  EXPECT_EQ(fs::file_size(folder.path / "empty"), 0u);
}

TEST(WriteFileAtomic, ABareFileNameIsWrittenIntoTheCurrentFolder) {
  TempFolder folder;
  const fs::path previous = fs::current_path();
  fs::current_path(folder.path);
  const auto written = write_file_atomic("plain.json", "x", std::nullopt);
  fs::current_path(previous);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_text(folder.path / "plain.json"), "x");
}

TEST(WriteFileAtomic, TemporaryNamesCarryTheFileNameProcessAndTryNumber) {
  EXPECT_EQ(atomic_temp_file_name("settings-v2.json", 4242, 0), ".settings-v2.json.lumetra-4242-0.tmp");
}

TEST(WriteFileAtomic, SkipsAStaleTemporaryFileAndKeepsDrawingNewTryNumbers) {
  TempFolder folder;
  const std::uint64_t next = detail::peek_atomic_try_counter();
  const std::string stale = temp_name_for("plan.json", next);
  write_text(folder.path / stale, "left over by a crash");

  ASSERT_TRUE(write_file_atomic(folder.path / "plan.json", "new", std::nullopt));
  EXPECT_EQ(read_text(folder.path / stale), "left over by a crash");
  EXPECT_EQ(read_text(folder.path / "plan.json"), "new");
  // Both tries (the stale one and the winner) were drawn; the next call starts after them.
  ASSERT_TRUE(write_file_atomic(folder.path / "plan.json", "newer", std::nullopt));
  EXPECT_EQ(detail::peek_atomic_try_counter(), next + 3);
}

struct RefusedTarget {
  const char* case_name;
  fs::path target;
  const char* message;
};

TEST(WriteFileAtomic, RefusesTargetsWithoutFolderOrFileNameBeforeTouchingTheDisk) {
  TempFolder folder;
  const RefusedTarget cases[] = {
      {"empty path", "", "无效的文件目录"},
      {"bare root", "/", "无效的文件目录"},
      {"ends in ..", folder.path / "sub" / "..", "无效的文件名"},
      {"bare ..", "..", "无效的文件名"},
      {"ends in a slash", folder.path / "dir/", "无效的文件名"},
  };
  for (const RefusedTarget& c : cases) {
    const auto written = write_file_atomic(c.target, "data", std::nullopt);
    ASSERT_FALSE(written) << c.case_name;
    EXPECT_EQ(written.error(), c.message) << c.case_name;
  }
  EXPECT_TRUE(folder.entries().empty());
}

TEST(WriteFileAtomic, AMissingFolderFailsWithTheSystemTextAndCreatesNothing) {
  TempFolder folder;
  const auto written = write_file_atomic(folder.path / "missing" / "a.json", "data", std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(folder.entries().empty());
}

TEST(WriteFileAtomic, GivesUpAfter128TakenNamesAndLeavesTheStaleFilesAndTargetAlone) {
  TempFolder folder;
  const fs::path target = folder.path / "prefs.json";
  write_text(target, "old");
  const std::uint64_t next = detail::peek_atomic_try_counter();
  for (std::uint64_t n = next; n < next + 128; ++n) write_text(folder.path / temp_name_for("prefs.json", n), "");

  const auto written = write_file_atomic(target, "new", std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "无法创建保存用临时文件");
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(folder.entries().size(), 129u);

  // The 129th name is free, so the next call succeeds on its first try.
  ASSERT_TRUE(write_file_atomic(target, "new", std::nullopt));
  EXPECT_EQ(read_text(target), "new");
}

TEST(WriteFileAtomic, AFailedBackupCopyRemovesTheTemporaryFileAndKeepsTheTarget) {
  TempFolder folder;
  const fs::path target = folder.path / "show.lumetra";
  write_text(target, "old");
  const auto written = write_file_atomic(target, "new", folder.path / "missing" / "show.backup.json");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"show.lumetra"});
}

TEST(WriteFileAtomic, AFailedRenameRemovesTheTemporaryFileAndKeepsTheTarget) {
  TempFolder folder;
  const fs::path target = folder.path / "occupied";
  fs::create_directory(target);
  write_text(target / "inside", "kept");
  const auto written = write_file_atomic(target, "new", std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_text(target / "inside"), "kept");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"occupied"});
}

TEST(WriteFileAtomic, AFailedWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
  TempFolder folder;
  const fs::path target = folder.path / "settings-v2.json";
  write_text(target, "old");
  // A file-size limit in a child makes write(2) fail after the temporary file exists.
  const std::string report = run_in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto written = write_file_atomic(target, std::string(4096, 'n'), std::nullopt);
    return written ? std::string("succeeded") : written.error();
  });
  EXPECT_EQ(report, "File too large (os error 27)");
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"settings-v2.json"});
}

TEST(WriteFileAtomic, ConcurrentWritersToOneTargetEachLeaveACompleteFile) {
  TempFolder folder;
  const fs::path target = folder.path / "shared.json";
  std::vector<std::string> contents;
  for (char c = 'a'; c < 'a' + 6; ++c) contents.push_back(std::string(20000, c));
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (const std::string& content : contents) {
    writers.emplace_back([&, content] {
      for (int i = 0; i < 10; ++i) {
        if (!write_file_atomic(target, content, std::nullopt)) ++failures;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_NE(std::find(contents.begin(), contents.end(), read_text(target)), contents.end());
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"shared.json"});
}

TEST(WriteFileAtomic, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewContent) {
  TempFolder folder;
  const fs::path target = folder.path / "show.lumetra";
  const std::string first(150000, 'o');
  const std::string second(90000, 'n');
  ASSERT_TRUE(write_file_atomic(target, first, std::nullopt));

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0;
  int changed = 0;
  std::string last = first;
  while (std::chrono::steady_clock::now() < deadline && rounds < 400) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)write_file_atomic(target, i % 2 == 0 ? second : first, std::nullopt);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string seen = read_text(target);
    ASSERT_TRUE(seen == first || seen == second) << "round " << rounds << ": " << seen.size() << " bytes";
    if (seen != last) ++changed;
    last = seen;
    ++rounds;
  }
  EXPECT_GT(rounds, 20);
  // Kills must land among the writes, not only before the first one finished.
  EXPECT_GT(changed, 0);
}

}  // namespace
}  // namespace lumetra
