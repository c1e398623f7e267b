#include "files/write_file_atomic.hpp"

#include "files/stale_temp_files.hpp"
#include "process/path_text.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/time.h>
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

// A process id that no process holds: a child that has been waited for.
pid_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void set_modified_time(const fs::path& path, std::chrono::seconds ago) {
  timeval now {};
  ::gettimeofday(&now, nullptr);
  const timeval times[2] = {{now.tv_sec - ago.count(), 0}, {now.tv_sec - ago.count(), 0}};
  ::utimes(path.c_str(), times);
}

TEST(WriteFileAtomic, TemporaryFilesOfEndedProcessesGoWhenTheFolderIsNextWritten) {
  TempFolder folder;
  const long ended = ended_process_id();
  const pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  const long own = static_cast<long>(getpid());
  const std::string ended_show = atomic_temp_file_name("show.lumetra", ended, 3);
  const std::string ended_backup = atomic_temp_file_name("show.backup.json", ended, 4);
  const std::string ended_other = atomic_temp_file_name("other.lumetra", ended, 0);
  const std::string live_show = atomic_temp_file_name("show.lumetra", live, 1);
  const std::string own_predecessor = atomic_temp_file_name("show.lumetra", own, 900000);
  const std::string own_recent = atomic_temp_file_name("show.lumetra", own, 900001);
  for (const std::string& name : {ended_show, ended_backup, ended_other, live_show, own_predecessor, own_recent})
    write_text(folder.path / name, "left over");
  // Left by an earlier process that had this process's id: written before this one started.
  set_modified_time(folder.path / own_predecessor, std::chrono::seconds(3600));
  // Names outside the pattern, and a folder inside it, are never touched.
  const std::vector<std::string> foreign = {
      "." + std::string("show.lumetra.lumetra-x") + std::to_string(ended) + "-1.tmp",
      "show.lumetra.lumetra-" + std::to_string(ended) + "-1.tmp",
      ".lumetra-" + std::to_string(ended) + "-1.tmp",
      atomic_temp_file_name("show.lumetra", ended, 5) + ".bak",
      "notes.txt",
  };
  for (const std::string& name : foreign) write_text(folder.path / name, "not ours");
  fs::create_directory(folder.path / atomic_temp_file_name("folder", ended, 6));

  ASSERT_TRUE(write_file_atomic(folder.path / "show.lumetra", "new", folder.path / "show.backup.json"));
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);

  std::vector<std::string> expected = foreign;
  expected.insert(expected.end(), {live_show, own_recent, atomic_temp_file_name("folder", ended, 6), "show.lumetra"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.entries(), expected);
}

TEST(WriteFileAtomic, ReadsTheProcessAndTryNumberOnlyFromNamesOfItsOwnPattern) {
  struct Case {
    const char* name;
    std::optional<std::pair<long, std::uint64_t>> parsed;
  };
  const Case cases[] = {
      {".settings-v2.json.lumetra-4242-0.tmp", std::pair(4242L, 0ULL)},
      {".a.lumetra-1.lumetra-77-12.tmp", std::pair(77L, 12ULL)},
      {".settings-v2.json.lumetra-4242-.tmp", std::nullopt},
      {".settings-v2.json.lumetra--0.tmp", std::nullopt},
      {".settings-v2.json.lumetra-0-0.tmp", std::nullopt},
      {".settings-v2.json.lumetra-+42-0.tmp", std::nullopt},
      {".settings-v2.json.lumetra-99999999999-0.tmp", std::nullopt},
      {"settings-v2.json.lumetra-4242-0.tmp", std::nullopt},
      {".lumetra-4242-0.tmp", std::nullopt},
      {".settings-v2.json.lumetra-4242-0.tmp~", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_atomic_temp_file_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.name;
    if (parsed) {
      EXPECT_EQ(std::pair(parsed->pid, parsed->try_number), *c.parsed) << c.name;
    }
  }
}

TEST(WriteFileAtomic, APathHoldingANulIsRefusedAndNothingIsWritten) {
  TempFolder folder;
  const fs::path existing = folder.path / "existing.lumetra";
  write_text(existing, "old");
  const std::string with_nul = existing.string() + std::string(1, '\0') + "-other.lumetra";
  const auto as_target = write_file_atomic(fs::path(with_nul), "new", std::nullopt);
  ASSERT_FALSE(as_target);
  EXPECT_EQ(as_target.error(), nul_in_path_text());
  const auto as_backup = write_file_atomic(existing, "new", fs::path(with_nul));
  ASSERT_FALSE(as_backup);
  EXPECT_EQ(as_backup.error(), nul_in_path_text());
  EXPECT_EQ(read_text(existing), "old");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"existing.lumetra"});
}

TEST(WriteFileAtomic, AFifoInTheTargetsPlaceIsNeverOpenedForTheBackup) {
  TempFolder folder;
  const fs::path fifo = folder.path / "settings-v2.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto written = write_file_atomic(fifo, "new", folder.path / "settings-v2.backup.json");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), not_regular_target_text());
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"settings-v2.json"});
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(WriteFileAtomic, AWriterKilledAtAnyMomentLeavesTheTargetAndTheBackupWhole) {
  TempFolder folder;
  const fs::path target = folder.path / "show.lumetra";
  const fs::path backup = folder.path / "show.backup.json";
  const std::string first(600000, 'o');
  const std::string second(400000, 'n');
  ASSERT_TRUE(write_file_atomic(target, first, backup));
  ASSERT_TRUE(write_file_atomic(target, second, backup));

  std::mt19937 random(777);
  std::uniform_int_distribution<int> delay_us(0, 6000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int rounds = 0;
  int backups_changed = 0;
  std::string last_backup = first;
  while (std::chrono::steady_clock::now() < deadline && rounds < 300) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)write_file_atomic(target, i % 2 == 0 ? first : second, backup);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (const fs::path& file : {target, backup}) {
      const std::string seen = read_text(file);
      ASSERT_TRUE(seen == first || seen == second)
          << "round " << rounds << ": " << file.filename() << " holds " << seen.size() << " bytes";
    }
    const std::string seen_backup = read_text(backup);
    if (seen_backup != last_backup) ++backups_changed;
    last_backup = seen_backup;
    ++rounds;
  }
  EXPECT_GT(rounds, 20);
  EXPECT_GT(backups_changed, 0);
  // The killed writers' temporary files go with the next write into the folder.
  ASSERT_TRUE(write_file_atomic(target, first, backup));
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"show.backup.json", "show.lumetra"}));
}

}  // namespace
}  // namespace lumetra
