/*
 * Runs load_settings_file and save_settings against real files in a separate folder for each test.
 * Loading gives back settings even when the file is bad: a missing file means silent defaults, an
 * unusable one means defaults with a warning, and the file stays as it was. Saving depends on what
 * is already there: a valid file becomes the backup, an unusable one a numbered corrupt copy, and
 * a folder, FIFO or device makes the save fail. Several tests count the folder's entries to notice
 * stray copies or temporary files.
 */
#include "settings/settings_file.hpp"

#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/settings_json.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

const std::string warning_prefix = "设置文件读取失败，原文件已保留：";

class SettingsFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart, and remove_all clears what an earlier
    // run with the same id may have left. `path_` is just a name until a test creates something
    // there.
    folder_ = fs::path(testing::TempDir()) /
              ("settings-file-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = folder_ / "settings-v2.json";
  }
  void TearDown() override {
    std::error_code ignored;
    // One test takes away the folder's permissions, so they come back first or the removal could
    // fail. The error_code overloads keep a cleanup problem from throwing.
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }

  static void write(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a test loads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::vector<std::string> corrupt_copies() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      auto name = entry.path().filename().string();
      if (name.starts_with("settings-v2.corrupt-") && name.ends_with(".json")) {
        names.push_back(entry.path().string());
      }
    }
    return names;
  }
  fs::path backup() const { return folder_ / "settings-v2.backup.json"; }

  fs::path folder_;
  fs::path path_;
};

Settings edited() {
  Settings settings = default_settings();
  settings.ui.projectName = "巡演";
  settings.ui.columns = 4;
  return settings;
}

TEST_F(SettingsFile, MissingGivesTheDefaultsWithoutWarningAndCreatesNothing) {
  auto load = load_settings_file(path_);
  EXPECT_EQ(load.settings, default_settings());
  EXPECT_EQ(load.warning, std::nullopt);
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(SettingsFile, FirstSaveCreatesTheFolderAndTheFileWithoutACopy) {
  auto nested = folder_ / "a" / "b" / "settings-v2.json";
  ASSERT_TRUE(save_settings(nested, edited()).has_value());
  EXPECT_EQ(read(nested), settings_file_text(edited()));
  // One entry means that neither a backup nor a temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), fs::directory_iterator()),
            1);
  auto load = load_settings_file(nested);
  EXPECT_EQ(load.settings, edited());
  EXPECT_EQ(load.warning, std::nullopt);
}

TEST_F(SettingsFile, AValidFileOfExactlyTheLimitLoads) {
  auto text = settings_file_text(edited());
  // Pads with spaces, which are allowed after the document, to exactly the limit. The limit itself
  // is accepted; the oversized case in the next test is one byte longer.
  text.append(settings_file_limit - text.size(), ' ');
  write(path_, text);
  auto load = load_settings_file(path_);
  EXPECT_EQ(load.warning, std::nullopt);
  EXPECT_EQ(load.settings, edited());
}

TEST_F(SettingsFile, AnUnusableFileGivesTheDefaultsAndTheWarningAndStaysUntouched) {
  auto valid = settings_file_text(edited());
  auto invalid_columns = valid;
  // `"columns": 4` is 12 bytes. A 7 still parses as an integer, so this file gets past the reader
  // and fails in the range check.
  invalid_columns.replace(invalid_columns.find("\"columns\": 4"), 12, "\"columns\": 7");
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"oversized", valid + std::string(settings_file_limit + 1 - valid.size(), ' '),
       "设置文件超过限制"},
      {"unparsable", "{\n  \"ui\": trux\n}", "expected ident at line 2 column 12"},
      {"trailing text", valid + "\nx", "trailing characters at line 72 column 1"},
      {"invalid", invalid_columns, "界面设置超出有效范围"},
  };
  for (const auto& c : cases) {
    write(path_, c.bytes);
    auto load = load_settings_file(path_);
    EXPECT_EQ(load.settings, default_settings()) << c.what;
    EXPECT_EQ(load.warning, warning_prefix + c.reason) << c.what;
    EXPECT_EQ(read(path_), c.bytes) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  }
}

TEST_F(SettingsFile, AFileThatCannotBeReadGivesTheWarningWithTheSystemsText) {
  // A folder in the file's place can be stat'ed but not read, whoever runs the test.
  fs::create_directory(path_);
  auto load = load_settings_file(path_);
  EXPECT_EQ(load.settings, default_settings());
  EXPECT_EQ(load.warning, warning_prefix + "Is a directory (os error 21)");

  // Root bypasses permission bits, so for root this file would load normally.
  if (geteuid() != 0) {
    fs::remove(path_);
    write(path_, settings_file_text(edited()));
    fs::permissions(path_, fs::perms::none);
    EXPECT_EQ(load_settings_file(path_).warning,
              warning_prefix + "Permission denied (os error 13)");
  }
}

TEST_F(SettingsFile, MetadataThatCannotBeReadIsNotTakenForAMissingFile) {
  // A link to itself fails the metadata query with ELOOP, even for root; silently falling back
  // to the defaults would hide the operator's settings.
  fs::create_symlink(path_.filename(), path_);
  auto load = load_settings_file(path_);
  EXPECT_EQ(load.settings, default_settings());
  EXPECT_EQ(load.warning, warning_prefix + "Too many levels of symbolic links (os error 40)");

  if (geteuid() != 0) {
    fs::remove(path_);
    write(path_, settings_file_text(edited()));
    // Without search permission on the folder even the metadata query fails, whereas taking the
    // file's own permissions away blocks just the reading.
    fs::permissions(folder_, fs::perms::none);
    EXPECT_EQ(load_settings_file(path_).warning,
              warning_prefix + "Permission denied (os error 13)");
    fs::permissions(folder_, fs::perms::owner_all);
  }
}

TEST_F(SettingsFile, SavingOverAValidFileKeepsItAsTheBackup) {
  ASSERT_TRUE(save_settings(path_, default_settings()).has_value());
  auto old_text = read(path_);
  ASSERT_TRUE(save_settings(path_, edited()).has_value());
  EXPECT_EQ(read(path_), settings_file_text(edited()));
  EXPECT_EQ(read(backup()), old_text);
  EXPECT_TRUE(corrupt_copies().empty());
}

TEST_F(SettingsFile, SavingOverAnUnusableFileAddsACorruptCopyAndLeavesTheBackup) {
  write(backup(), "previous backup");
  const std::string bad_files[] = {
      "{ not json",
      std::string(settings_file_limit + 1, ' '),
      [] {
        auto text = settings_file_text(default_settings());
        text.replace(text.find("\"columns\": 5"), 12, "\"columns\": 7");
        return text;
      }(),
  };
  for (const auto& bad : bad_files) {
    // Removes the copy from the previous round, so the count of 1 below speaks for this save
    // alone.
    for (const auto& copy : corrupt_copies()) fs::remove(copy);
    write(path_, bad);
    ASSERT_TRUE(save_settings(path_, edited()).has_value());
    EXPECT_EQ(read(path_), settings_file_text(edited()));
    auto copies = corrupt_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read(copies[0]), bad);
    auto name = fs::path(copies[0]).filename().string();
    // `settings-v2.corrupt-` is 20 bytes and `.json` is 5, so a 30-byte name leaves 30 - 25 = 5
    // digits in the middle.
    auto digits = name.substr(20, name.size() - 25);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_EQ(read(backup()), "previous backup");
  }
}

TEST_F(SettingsFile, SaveRefusesAPathWithoutFolderAndAFolderThatCannotBeMade) {
  EXPECT_EQ(save_settings("settings-v2.json", default_settings()).error(), "Invalid config path");
  write(folder_ / "plain-file", "x");
  auto result = save_settings(folder_ / "plain-file" / "settings-v2.json", default_settings());
  ASSERT_FALSE(result.has_value());
  // On Linux 17 is EEXIST and 20 is ENOTDIR; either is accepted when a plain file stands where the
  // folder should be.
  EXPECT_TRUE(result.error().ends_with("(os error 17)") ||
              result.error().ends_with("(os error 20)"))
      << result.error();
  EXPECT_EQ(read(folder_ / "plain-file"), "x");
}

// Runs `body` on a thread; when it is still running after a few seconds it is taken to block on the FIFO
// at `fifo`, which is then opened for writing so the thread can end, and the test fails.
template <class Body>
auto without_blocking(const fs::path& fifo, Body body) {
  // The async policy forces a thread. A deferred task would not start before get(), and wait_for
  // would report it as deferred, not as timed out.
  auto running = std::async(std::launch::async, body);
  if (running.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "blocked on " << fifo;
    // O_NONBLOCK makes this open fail at once when there is no reader, so the test itself cannot
    // hang here. If the thread is waiting to open the FIFO for reading, the writer releases it and
    // the close gives it end of file; without that, get() would keep waiting.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  return running.get();
}

TEST_F(SettingsFile, AFolderFifoOrDeviceAtThePathIsNeverOpenedAndASaveNamesThePath) {
  struct Case {
    const char* what;
    void (*make)(const fs::path&);
    std::string load_reason;
  };
  const std::string not_regular = "设置文件不是普通文件（文件夹、设备或管道）：" + path_.string();
  // Loading a folder gives the system's text, while a save uses `not_regular` for the three kinds.
  // The device is reached through a link, so the check has to look at the target, not at the link.
  const Case cases[] = {
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)"},
      {"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, not_regular},
      {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, not_regular},
  };
  for (const Case& c : cases) {
    fs::remove_all(path_);
    c.make(path_);
    const auto load = without_blocking(path_, [&] { return load_settings_file(path_); });
    EXPECT_EQ(load.settings, default_settings()) << c.what;
    EXPECT_EQ(load.warning, warning_prefix + c.load_reason) << c.what;
    // The second save must be refused like the first, so a refusal may not leave anything that
    // changes the next outcome.
    for (int save = 0; save < 2; ++save) {
      const auto saved = without_blocking(path_, [&] { return save_settings(path_, edited()); });
      ASSERT_FALSE(saved.has_value()) << c.what;
      EXPECT_EQ(saved.error(), not_regular) << c.what;
    }
    // No corrupt copy, no backup and no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1) << c.what;
  }
}

TEST_F(SettingsFile, AFailedWriteNamesTheSettingsFile) {
  ASSERT_TRUE(save_settings(path_, default_settings()).has_value());
  // A file-size limit makes the write fail after the temporary file exists, whoever runs the test.
  const pid_t child = ::fork();
  // The limit applies to a whole process, so it is set in a child to spare the other tests.
  // Ignoring SIGXFSZ lets the write fail with EFBIG, number 27, instead of ending the process. The
  // parent cannot see gtest results from the child, so the verdict travels as the exit status.
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto saved = save_settings(path_, edited());
    const bool named = !saved && saved.error() == "设置文件无法保存（" + path_.string() + "）：File too large (os error 27)";
    ::_exit(named ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The previous settings must survive, since the failed write went to the temporary file and not
  // to this one.
  EXPECT_EQ(read(path_), settings_file_text(default_settings()));
}

TEST(FormatSettingsNotApplied, PrefixesTheReason) {
  EXPECT_EQ(format_settings_not_applied("设备不可用"), "设置未应用，已尝试恢复旧输出：设备不可用");
}

}  // namespace
}  // namespace lumetra
