/*
 * Drives write_file_atomic against real folders and checks what is left on disk: the content of
 * target and backup, the error text, and the exact list of entries, which exposes a temporary file
 * left behind. What would upset the test process itself, such as a file-size limit, a SIGKILL or a
 * new PID namespace, happens in forked children that answer through pipes. LiveWriter and the
 * ended children leave real claimed temporary files, so the clean-up at the start of a save meets
 * both kinds. The try counter is shared by all saves of a process, so tests that predict a
 * temporary name peek at it just before the save.
 */
#include "files/write_file_atomic.hpp"

#include "files/stale_temp_files.hpp"
#include "process/path_text.hpp"

#include "temp_folder.hpp"
#include "test_fs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <random>
#include <sched.h>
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

// Gives the name this process would draw for `try_number`; together with the peeked counter it
// tells which file the next save will try to create. It holds only for saves made in this process,
// since the name carries getpid().
std::string temp_name_for(const std::string& file_name, std::uint64_t try_number) {
  return atomic_temp_file_name(file_name, static_cast<long>(getpid()), try_number);
}

// Runs `body` in a forked child and returns the text it reported through a pipe.
template <class Body>
std::string run_in_child(Body body) {
  // The child writes its report into fds[1] and the parent reads it from fds[0]. Each side closes
  // the end it does not use; a write end left open in the parent would keep the read loop below
  // from ever seeing the end.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The body has returned before the child leaves, so temporary files held inside it have
    // already been dropped and unlinked. _exit then skips the exit handlers and stdio buffers
    // inherited from the test process.
    const std::string report = body();
    [[maybe_unused]] ssize_t ignored = ::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  // Reads until the child's exit closes the last write end and read gives 0. Reports longer than
  // 512 bytes are joined piece by piece.
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return report;
}

// With no target on disk the save's stat fails, so the backup step is passed over although a
// backup path was given.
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
  // The three contents differ in length on purpose: writing "3" into the old file in place without
  // cutting it would leave "3econd, longer", which the later comparison would catch.
  ASSERT_TRUE(write_file_atomic(target, "second, longer", backup));
  EXPECT_EQ(read_text(backup), "first");
  ASSERT_TRUE(write_file_atomic(target, "3", backup));
  EXPECT_EQ(read_text(target), "3");
  EXPECT_EQ(read_text(backup), "second, longer");
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"show.backup.json", "show.lumetra"}));
}

// A group's shared show stays shared after a save; a file its owner made read-only is refused untouched.
TEST(WriteFileAtomic, AReplacedFileKeepsItsPermissionsAndAReadOnlyOneIsRefused) {
  // The deciding bit is the owner's write permission: 0660 and 0600 have it, 0444 and 0400 do not.
  const struct {
    mode_t mode;
    bool written;
  } cases[] = {{0660, true}, {0600, true}, {0444, false}, {0400, false}};
  for (const auto& c : cases) {
    // The trace prints the mode in decimal, so 0660 shows up as 432 in a failure message.
    SCOPED_TRACE(c.mode);
    TempFolder folder;
    const fs::path target = folder.path / "show.lumetra";
    const fs::path backup = folder.path / "show.backup.json";
    write_text(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    const auto written = write_file_atomic(target, "new", backup);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // The temporary file is made with 0666 less the umask, so 0660 and 0600 survive only because
    // the save copies the old mode onto it before the rename.
    EXPECT_EQ(status.st_mode & 07777, c.mode);
    if (c.written) {
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(read_text(target), "new");
      EXPECT_EQ(read_text(backup), "old");
    } else {
      // The save looks at the mode bits itself and returns the EACCES text, so the refusal also
      // holds for root, whom the kernel would let write.
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), "Permission denied (os error 13)");
      EXPECT_EQ(read_text(target), "old");
      // The refusal comes before the backup step, so no backup file may appear either.
      EXPECT_EQ(folder.entries(), std::vector<std::string>{"show.lumetra"});
    }
  }
}

// A show opened through a link (a "current" link to this tour's file, a settings file kept elsewhere)
// must be saved into the file the link leads to; replacing the link would leave that file old.
TEST(WriteFileAtomic, ALinkIsWrittenThroughAndStaysALink) {
  for (const bool relative : {true, false}) {
    TempFolder folder;
    fs::create_directories(folder.path / "shows");
    fs::create_directories(folder.path / "real");
    const fs::path real = folder.path / "real" / "tour.lumetra";
    const fs::path link = folder.path / "shows" / "current.lumetra";
    const fs::path backup = folder.path / "shows" / "current.backup.json";
    write_text(real, "old");
    // A relative link is read from the folder that holds it: from shows/, "../real/tour.lumetra"
    // leads to real/. Resolving it against the current folder would miss the file.
    fs::create_symlink(relative ? fs::path("../real/tour.lumetra") : real, link);
    const auto written = write_file_atomic(link, "new", backup);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_text(real), "new");
    EXPECT_EQ(read_text(backup), "old");
    // The temporary file is made beside the real file, not beside the link, so the rename stays
    // within one folder; afterwards real/ holds just the show, and shows/ the link and the backup.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path / "real"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path / "shows"), fs::directory_iterator()), 2);
  }
}

// Empty data means no write call at all; the target still appears because the empty temporary file
// is created and renamed like any other.
TEST(WriteFileAtomic, EmptyDataCreatesAnEmptyTarget) {
  TempFolder folder;
  ASSERT_TRUE(write_file_atomic(folder.path / "empty", "", std::nullopt));
  EXPECT_EQ(fs::file_size(folder.path / "empty"), 0u);
}

TEST(WriteFileAtomic, ABareFileNameIsWrittenIntoTheCurrentFolder) {
  TempFolder folder;
  const fs::path previous = fs::current_path();
  // A bare name has an empty parent path, which the save takes as ".". The current folder belongs
  // to the whole process, so it is put back before the first ASSERT, which would return early and
  // leave later tests in a removed folder.
  fs::current_path(folder.path);
  const auto written = write_file_atomic("plain.json", "x", std::nullopt);
  fs::current_path(previous);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_text(folder.path / "plain.json"), "x");
}

TEST(WriteFileAtomic, TemporaryNamesCarryTheFileNameProcessAndTryNumber) {
  // Spelled out as literal text because the other tests mostly build names with the function
  // itself and would follow a changed pattern without noticing.
  EXPECT_EQ(atomic_temp_file_name("settings-v2.json", 4242, 0), ".settings-v2.json.lumetra-4242-0.tmp");
}

TEST(WriteFileAtomic, SkipsAStaleTemporaryFileAndKeepsDrawingNewTryNumbers) {
  TempFolder folder;
  // Peeking draws no number, so the next save tries exactly this one first.
  const std::uint64_t next = detail::peek_atomic_try_counter();
  const std::string stale = temp_name_for("plan.json", next);
  write_text(folder.path / stale, "left over by a crash");

  ASSERT_TRUE(write_file_atomic(folder.path / "plan.json", "new", std::nullopt));
  EXPECT_EQ(read_text(folder.path / stale), "left over by a crash");
  EXPECT_EQ(read_text(folder.path / "plan.json"), "new");
  // Both tries (the stale one and the winner) were drawn; the next call starts after them.
  ASSERT_TRUE(write_file_atomic(folder.path / "plan.json", "newer", std::nullopt));
  // With next = 5, the first save finds 5 taken and wins with 6, the second wins with 7, and the
  // counter stands at 8, which is next + 3.
  EXPECT_EQ(detail::peek_atomic_try_counter(), next + 3);
}

struct RefusedTarget {
  const char* case_name;
  fs::path target;
  const char* message;
};

TEST(WriteFileAtomic, RefusesTargetsWithoutFolderOrFileNameBeforeTouchingTheDisk) {
  TempFolder folder;
  // The path is judged by its text alone: "" and "/" have no folder part to use, while "sub/..",
  // ".." and "dir/" end in a name that is ".." or empty. None of these folders needs to exist for
  // the refusal.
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
  // Only a taken name leads to another try; ENOENT from creating the temporary file ends the save
  // at once with the system's text, and the missing folder is not made.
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
  // Takes all the names one save may try, from next to next + 127. The clean-up at the start of
  // that save has to leave them in place, or a try would succeed.
  for (std::uint64_t n = next; n < next + 128; ++n) write_text(folder.path / temp_name_for("prefs.json", n), "");

  const auto written = write_file_atomic(target, "new", std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "无法创建保存用临时文件");
  EXPECT_EQ(read_text(target), "old");
  // 128 stale files plus prefs.json.
  EXPECT_EQ(folder.entries().size(), 129u);

  // The 129th name is free, so the next call succeeds on its first try.
  ASSERT_TRUE(write_file_atomic(target, "new", std::nullopt));
  EXPECT_EQ(read_text(target), "new");
}

TEST(WriteFileAtomic, AFailedBackupCopyRemovesTheTemporaryFileAndKeepsTheTarget) {
  TempFolder folder;
  const fs::path target = folder.path / "show.lumetra";
  write_text(target, "old");
  // The new content is already complete in its temporary file when the backup fails. As the backup
  // comes before the rename, the old target is still there, and dropping the temporary file
  // removes it.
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
  // No backup is asked for here, since the backup step would refuse a folder with its own text
  // before the rename is reached. rename(2) cannot put a file over a folder, which gives EISDIR.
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
    // Passing the limit raises SIGXFSZ, which by default kills the process; ignored, it lets
    // write(2) return EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // Of the 4096 bytes, the first write can place just 16; the save's loop goes on with the rest,
    // and that write fails.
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
  // Six contents of 20000 equal letters, 'a' to 'f', so a file mixed from two writers or cut short
  // equals none of them.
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
  // Which writer renames last is left open; the file must be one whole content of the six.
  EXPECT_NE(std::find(contents.begin(), contents.end(), read_text(target)), contents.end());
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"shared.json"});
}

// Starts writers that write `first` and `second` by turns into `target` (with `backup`), each killed at a
// random moment after 0, 1 or 2 of its writes have finished, as many times as `rounds`; `check` looks at the
// folder after each kill. The kills are placed by the writes themselves, so they land among them however
// long a write takes on the disk now.
template <class Check>
void kill_writers_at_random(const fs::path& target, const std::optional<fs::path>& backup, const std::string& first,
                            const std::string& second, unsigned seed, int rounds, Check check) {
  // The seed fixes the drawn counts and delays, so a run repeats its plan, though the exact point
  // of each kill still depends on the machine.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> finished(0, 2);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  for (int round = 0; round < rounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // Even turns write `first`. A caller that wants the first write to change the target passes
      // as `first` the content the target does not hold yet. The loop has no end of its own; the
      // kill stops it.
      for (int i = 0;; ++i) {
        (void)write_file_atomic(target, i % 2 == 0 ? first : second, backup);
        (void)!::write(fds[1], "w", 1);
      }
    }
    ::close(fds[1]);
    char done = 0;
    // Each byte stands for one finished write, so drawing 2 waits for two saves and drawing 0 lets
    // the kill fall into the very first. As the parent closed its write end, a child that died
    // early gives 0 and fails the test instead of hanging it.
    for (int wait = finished(random); wait > 0; --wait) ASSERT_EQ(::read(fds[0], &done, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(fds[0]);
    // The child has been waited for, so nothing writes into the folder while it is checked.
    check(round);
  }
}

TEST(WriteFileAtomic, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewContent) {
  TempFolder folder;
  const fs::path target = folder.path / "show.lumetra";
  const std::string first(150000, 'o');
  const std::string second(90000, 'n');
  ASSERT_TRUE(write_file_atomic(target, first, std::nullopt));
  int changed = 0;
  std::string last = first;
  // The contents are handed over swapped: the target starts with `first`, so each child begins by
  // writing `second`.
  kill_writers_at_random(target, std::nullopt, second, first, 12345, 60, [&](int round) {
    const std::string seen = read_text(target);
    ASSERT_TRUE(seen == first || seen == second) << "round " << round << ": " << seen.size() << " bytes";
    // Compares with the round before, so a child that got through two writes may leave the same
    // content again and is not counted.
    if (seen != last) ++changed;
    last = seen;
  });
  // Kills must land among the writes, not only before the first one finished.
  EXPECT_GT(changed, 0);
}

// A process id that no process holds: a child that has been waited for.
pid_t ended_process_id() {
  // Waiting matters: an ended child that has not been waited for still holds its id. The system
  // may hand the id out again later.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A writer of this program that made its temporary file for `target` and then stays (as a live save does),
// optionally as the first process of a PID namespace of its own. Reports the file's name, or "" when it could
// not be started.
struct LiveWriter {
  // Stays -1 when no child was started, which tells the destructor to leave kill alone.
  pid_t pid = -1;
  std::string temp_name;

  LiveWriter(const fs::path& target, bool own_pid_namespace) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      ::setpgid(0, 0);  // one group, so the namespace's process below goes with this one
      if (own_pid_namespace) {
        // unshare moves only children forked afterwards into the new namespace, hence the second
        // fork; that child sees itself as process 1. If the namespace is refused, the exit closes
        // the pipe and temp_name stays empty.
        if (::unshare(CLONE_NEWPID) != 0) ::_exit(1);
        // A failed fork gives -1 and takes this branch too; closing the pipe then ends the
        // reader's loop with an empty name.
        if (::fork() != 0) {
          ::close(fds[1]);  // the namespace's first process reports; this one only waits to be killed
          ::pause();
          ::_exit(0);
        }
      }
      const auto left = detail::leave_temp_file_for(target);
      // The writer stays alive with the pipe open, so the reader gets no end of file; the newline
      // marks the end of the name. A failure sends the newline alone.
      const std::string line = (left ? left->filename().string() : std::string()) + "\n";
      [[maybe_unused]] ssize_t ignored = ::write(fds[1], line.data(), line.size());
      ::pause();
      ::_exit(0);
    }
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') temp_name += c;
    ::close(fds[0]);
  }
  // A kill aimed at -pid reaches the whole group, including the namespace's process; the second
  // kill covers a child that has no group of its own. With pid still -1 these calls would signal
  // process 1 and then every process the user may reach, hence the early return.
  ~LiveWriter() {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// Everything this folder holds that a clean-up must keep, with the one thing it must remove; each row of the
// table shows one reason to keep a file.
TEST(WriteFileAtomic, TheCleanUpRemovesOnlyFilesOfThisProgramsWritersThatEnded) {
  TempFolder folder;
  const fs::path target = folder.path / "notes.lumetra";
  const long ended = ended_process_id();
  // The child ends right after leaving its file, so its claim belongs to a writer that is gone. On
  // failure it returns the error text, which names no file and shows up in the ASSERT below.
  const std::string ended_writer = run_in_child([&] {
    const auto left = detail::leave_temp_file_for(target);
    return left ? left->filename().string() : left.error();
  });
  ASSERT_TRUE(fs::exists(folder.path / ended_writer)) << ended_writer;
  const std::string foreign_writer = run_in_child([&] {
    const auto left = detail::leave_temp_file_for(target);
    return left ? left->filename().string() : left.error();
  });
  // Giving a file to another user takes root's rights; without them the test fails here.
  ASSERT_EQ(::chown((folder.path / foreign_writer).c_str(), 4242, 4242), 0);
  // Lives until the end of the test, so its writer still runs during the save and the checks.
  LiveWriter live(target, false);
  ASSERT_FALSE(live.temp_name.empty());

  const struct {
    const char* why_kept;
    std::string name;
  } kept[] = {
      {"another user's file, though its writer ended", foreign_writer},
      {"a process id above pid_max, made by hand", ".notes.lumetra.lumetra-999999999-7.tmp"},
      {"an ended process's id, made by hand", atomic_temp_file_name("notes.lumetra", ended, 7)},
      {"a live writer's file", live.temp_name},
      {"a look-alike name", ".notes.lumetra.lumetra-x" + std::to_string(ended) + "-1.tmp"},
      {"a look-alike name without the dot", "notes.lumetra.lumetra-" + std::to_string(ended) + "-1.tmp"},
      {"a look-alike name with a suffix", atomic_temp_file_name("notes.lumetra", ended, 5) + ".bak"},
  };
  for (const auto& k : kept) {
    // The files of the foreign and the live writer exist already and must keep their real claims;
    // only the names made by hand are filled in.
    if (!fs::exists(folder.path / k.name)) write_text(folder.path / k.name, "not a leftover of ours");
  }

  ASSERT_TRUE(write_file_atomic(target, "new", folder.path / "notes.backup.json"));
  // notes.backup.json is not expected: the target did not exist before this save, so there was
  // nothing to back up.
  std::vector<std::string> expected = {"notes.lumetra"};
  for (const auto& k : kept) expected.push_back(k.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.entries(), expected);
  for (const auto& k : kept) EXPECT_TRUE(fs::exists(folder.path / k.name)) << k.why_kept;
  EXPECT_FALSE(fs::exists(folder.path / ended_writer)) << "the ended writer's own file goes";
}

// A save inside another PID namespace cannot see the writer outside it, whose id there names no process or
// another one; its live file stays all the same.
TEST(WriteFileAtomic, ACleanUpInAnotherPidNamespaceKeepsALiveWritersFile) {
  TempFolder folder;
  const fs::path target = folder.path / "show.lumetra";
  LiveWriter outside(target, false);
  ASSERT_FALSE(outside.temp_name.empty());
  const std::string report = run_in_child([&]() -> std::string {
    // Done in a child so that the test process itself keeps its namespace. The differing texts let
    // the test skip where namespaces are refused, yet fail when the save does.
    if (::unshare(CLONE_NEWPID) != 0) return "no namespace";
    const pid_t first = ::fork();
    if (first == 0) {
      const auto written = write_file_atomic(target, "from inside", std::nullopt);
      ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ::waitpid(first, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "saved" : "failed";
  });
  if (report == "no namespace") GTEST_SKIP() << "this machine allows no new PID namespace";
  ASSERT_EQ(report, "saved");
  EXPECT_EQ(read_text(target), "from inside");
  EXPECT_TRUE(fs::exists(folder.path / outside.temp_name));

  // The namespace's own first process leaves a file and stays; a save outside keeps it too.
  LiveWriter inside(target, true);
  ASSERT_FALSE(inside.temp_name.empty());
  // Inside its namespace the writer's getpid() is 1, and that goes into the name. Outside, id 1 is
  // a different process, so the number alone cannot tell whether this writer lives.
  EXPECT_NE(inside.temp_name.find(".lumetra-1-"), std::string::npos) << inside.temp_name;
  ASSERT_TRUE(write_file_atomic(target, "from outside", std::nullopt));
  EXPECT_TRUE(fs::exists(folder.path / inside.temp_name));
  EXPECT_TRUE(fs::exists(folder.path / outside.temp_name));
}

// A target whose name fits gets a temporary file and a backup whose names fit too: on a file system that
// holds names of at most 143 bytes, and on one that reports more than it holds, as FAT and exFAT report 255
// characters of up to six bytes (1530) yet hold 255 characters.
TEST(WriteFileAtomic, NamesFitTheLimitOfTheFoldersOwnFileSystem) {
  struct Case {
    const char* name;
    std::size_t held;
    std::size_t reported;
  };
  for (const Case& c : {Case{"short", 143, 143}, Case{"fat", 255, 1530}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // Declared after `folder`, so it is unmounted before the folder beneath it is removed.
    lumetra::testing::TestFileSystem limited(folder.path / "backing", folder.path / c.name, c.held, c.reported);
    if (!limited.mounted()) GTEST_SKIP() << "no FUSE file system can be mounted here";
    // Both names fill the limit exactly: with 143 bytes held, 138 + 5 for the target and 131 + 12
    // for the backup. The temporary name adds a dot and its marks, so it fits only when the file
    // name in it is cut.
    const fs::path target = folder.path / c.name / (std::string(c.held - 5, 'n') + ".json");
    const fs::path backup = folder.path / c.name / (std::string(c.held - 12, 'n') + ".backup.json");
    ASSERT_TRUE(write_file_atomic(target, "first", backup));
    // The first save had nothing to back up; this one also needs a temporary file for the backup,
    // whose full-length name must be cut too.
    const auto second = write_file_atomic(target, "second", backup);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(read_text(target), "second");
    EXPECT_EQ(read_text(backup), "first");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path / c.name), {}), 2);
  }
}

TEST(WriteFileAtomic, ReadsTheProcessAndTryNumberOnlyFromNamesOfItsOwnPattern) {
  struct Case {
    const char* name;
    std::optional<std::pair<long, std::uint64_t>> parsed;
  };
  // The numbers are read from the last mark, as a file name may hold one itself:
  // ".a.lumetra-1.lumetra-77-12.tmp" gives 77 and 12. Refused are a missing number, process id 0,
  // a sign, an id too large for a pid_t, a missing leading dot, an empty file name and anything
  // after ".tmp".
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
  // System calls stop at the NUL, so without the check this path would overwrite existing.lumetra.
  // The NUL is built by count because a plain literal would end at it.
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
  // The backup step opens the target without blocking, so a FIFO with no writer cannot hang the
  // save; fstat then shows it is no regular file. That happens before the rename, which would have
  // replaced the FIFO.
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
  // The second save creates the backup, so both files exist before the first kill: the target
  // holds `second`, the backup `first`.
  ASSERT_TRUE(write_file_atomic(target, second, backup));
  int backups_changed = 0;
  std::string last_backup = first;
  kill_writers_at_random(target, backup, first, second, 777, 60, [&](int round) {
    // Each file is checked by itself, as a kill between the two renames rightly leaves both with
    // the same content: the backup already holds what the target still has.
    for (const fs::path& file : {target, backup}) {
      const std::string seen = read_text(file);
      ASSERT_TRUE(seen == first || seen == second)
          << "round " << round << ": " << file.filename() << " holds " << seen.size() << " bytes";
    }
    const std::string seen_backup = read_text(backup);
    if (seen_backup != last_backup) ++backups_changed;
    last_backup = seen_backup;
  });
  // Shows that some kills came after a backup had been replaced; otherwise the checks above would
  // have seen only the starting files.
  EXPECT_GT(backups_changed, 0);
  // The killed writers' temporary files go with the next write into the folder.
  ASSERT_TRUE(write_file_atomic(target, first, backup));
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"show.backup.json", "show.lumetra"}));
}

}  // namespace
}  // namespace lumetra
