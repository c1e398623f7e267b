/*
 * Exercises the updater's stored state without any network: what opening reads from the updates
 * folder, how the status is written as JSON, and how operations end, log and save preferences.
 * Tests put files in place, open a new updater over them and compare the status or the files
 * afterwards. Where a running operation is needed, busy is set by hand through the state lock.
 * That lock guards the status and the verified package, so a test must let go of its guard before
 * calling a function that locks again.
 */
#include "updater/updater.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <sstream>
#include <vector>

#include "manifest/signed_manifest.hpp"
#include "updater/update_preferences_command.hpp"
#include "updater/updater_log.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, so a missing file and an empty one look
// alike here.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces any earlier content. The stream is a temporary, so the text is flushed and the file
// closed before put() returns.
void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Strips the leading time from each line by cutting after the first space, which leaves the event
// and its text, e.g. "operation_failed ...".
std::vector<std::string> log_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(slurp(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

// Non-empty address and key texts count as configured as long as the preferences file is not
// damaged; the test with an empty pair gets the opposite.
UpdaterConfig test_config() { return {"https://example.com/updates", "a2V5", false, std::nullopt}; }

class UpdaterState : public ::testing::Test {
 protected:
  UpdaterState() {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer and pattern then
    // holds the real name. The updates folder below it is not created, which lets tests see
    // whether the updater makes it.
    std::string pattern = (fs::temp_directory_path() / "lumetra-updater-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    folder_ = root_ / "updates";
  }
  ~UpdaterState() override {
    // Write permission is given back first, since a folder without it could not be emptied. The
    // error codes keep the destructor from throwing, also when the updates folder was never made.
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  // Opens a new updater on each call, so files changed since the last call are read again.
  UpdateStatus open_status() { return *update_status(*open_updater(test_config(), folder_)); }

  fs::path root_;
  fs::path folder_;
};

TEST_F(UpdaterState, StartsIdleWithDefaultsAndWritesNothingWhenThereAreNoFiles) {
  const UpdateStatus status = open_status();
  EXPECT_TRUE(status.configured);
  EXPECT_EQ(status.message, "尚未检查更新");
  EXPECT_EQ(status.phase, UpdatePhase::Idle);
  EXPECT_EQ(status.current, "1.3.7");
  EXPECT_EQ(status.preferences.channel, "stable");
  EXPECT_FALSE(status.lastResult);
  EXPECT_FALSE(fs::exists(folder_)) << "the updates folder is only made when something is written";
}

TEST_F(UpdaterState, ThePreferencesFileDecidesPreferencesAndConfiguredAndIsLeftUntouched) {
  struct Case {
    std::string file;
    bool configured;
    std::string message;
    std::string channel;
  };
  // An unknown channel in well-formed JSON falls back to "stable" and updates stay on. Text that
  // does not parse, including valid JSON behind a byte order mark, turns updates off.
  const Case cases[] = {
      {R"({"channel":"beta","installation":"1-1"})", true, "尚未检查更新", "beta"},
      {R"({"channel":"nightly"})", true, "尚未检查更新", "stable"},
      {R"({"channel":)", false, "更新配置损坏，更新已停用；请保留文件并联系发行方恢复", "stable"},
      {"\xEF\xBB\xBF{}", false, "更新配置损坏，更新已停用；请保留文件并联系发行方恢复", "stable"},
  };
  for (const Case& c : cases) {
    put(folder_ / "preferences.json", c.file);
    const UpdateStatus status = open_status();
    EXPECT_EQ(status.configured, c.configured) << c.file;
    EXPECT_EQ(status.message, c.message) << c.file;
    EXPECT_EQ(status.preferences.channel, c.channel) << c.file;
    // Opening must not repair or rewrite the file, not even a damaged one.
    EXPECT_EQ(slurp(folder_ / "preferences.json"), c.file);
  }

  // The folder still holds the damaged file of the last case, yet the message is about the
  // service: a missing configuration takes precedence.
  const auto unconfigured = open_updater({"", "", false, std::nullopt}, folder_);
  EXPECT_FALSE(update_status(*unconfigured)->configured);
  EXPECT_EQ(update_status(*unconfigured)->message, "更新服务尚未配置，请联系发行方");
}

TEST_F(UpdaterState, TheLastResultComesFromTheGreatestTransactionFolderOnly) {
  put(folder_ / "transaction-0001" / "result.json", R"({"ok":true})");
  // The byte order mark is accepted here, unlike in the preferences file. Spaces and line breaks
  // between tokens disappear, while the space inside "a b" stays.
  put(folder_ / "transaction-0002" / "result.json", "\xEF\xBB\xBF{ \"status\" : \"healthy\",\n \"code\": 0, \"a b\": [1, 2] }");
  put(folder_ / "other-9999" / "result.json", R"({"other":1})");
  EXPECT_EQ(open_status().lastResult, R"({"status":"healthy","code":0,"a b":[1,2]})")
      << "member order and string contents are kept";

  // A newest folder without a result file gives no result, although transaction-0002 still has a
  // readable one.
  fs::create_directories(folder_ / "transaction-0003");
  EXPECT_FALSE(open_status().lastResult) << "older transactions are never consulted";
  // Unreadable JSON counts as no result as well and is not reported as an error.
  put(folder_ / "transaction-0003" / "result.json", "{broken");
  EXPECT_FALSE(open_status().lastResult);
}

TEST_F(UpdaterState, TheStatusJsonHasItsKeysInRecordOrder) {
  UpdateStatus status = open_status();
  status.preferences = {"stable", true, 0, "1700000000-1234", {{"stable", 4}}};
  EXPECT_EQ(update_status_json(status),
            R"({"configured":true,"testSource":false,"supported":true,"current":"1.3.7","phase":"idle",)"
            R"("message":"尚未检查更新","preferences":{"channel":"stable","automatic":true,"deferredUntil":0,)"
            R"("installation":"1700000000-1234","highest":{"stable":4}},"release":null,"downloaded":0,"total":0,)"
            R"("belowMinimum":false,"compatible":true,"lastResult":null})");

  // z-os is listed first but linux-x86_64 is expected first in the text, because platforms are
  // written in name order.
  Manifest release{1, 9, "stable", "1.4.0", "today", 1800000000, "n", 10000, "1.0.0", "1.1.0",
                   {{"z-os", {"https://e/z", 5, "ab", "c2ln"}}, {"linux-x86_64", {"https://e/l", 7, "cd", "c2ln"}}}};
  status.release = release;
  // Already JSON text, so it goes into the status as an object and not as a quoted string.
  status.lastResult = R"({"code":0})";
  const std::string json = update_status_json(status);
  EXPECT_NE(json.find(R"("release":{"schema":1,"sequence":9,"channel":"stable","version":"1.4.0","publishedAt":"today",)"
                      R"("expiresAt":1800000000,"notes":"n","rollout":10000,"minSupportedVersion":"1.0.0",)"
                      R"("minUpgradeFrom":"1.1.0","platforms":{"linux-x86_64":{"url":"https://e/l","bytes":7,)"
                      R"("sha256":"cd","signature":"c2ln"},"z-os":{)"),
            std::string::npos)
      << json;
  EXPECT_TRUE(json.ends_with(R"("lastResult":{"code":0}})")) << json;
}

TEST_F(UpdaterState, TheLogRotatesOnlyWhenItIsOverOneMebibyte) {
  // Exactly at the limit is not yet over it, so the first append still goes into this file.
  put(folder_ / "updater.log", std::string(kUpdaterLogLimit, 'x'));
  append_updater_log(folder_, "first");
  // The 7 bytes are the space after the time, the five letters of "first" and the line break; with
  // a ten-digit time the file grows by 17.
  EXPECT_EQ(fs::file_size(folder_ / "updater.log"), kUpdaterLogLimit + std::to_string(unix_seconds_now()).size() + 7);
  EXPECT_FALSE(fs::exists(folder_ / "updater.previous.log"));

  // The file is now over the limit, so it is moved aside before the line is written and the new
  // log holds this line alone.
  append_updater_log(folder_, "second");
  EXPECT_EQ(fs::file_size(folder_ / "updater.previous.log") > kUpdaterLogLimit, true);
  EXPECT_EQ(log_lines(folder_ / "updater.log"), std::vector<std::string>{"second"});
}

TEST_F(UpdaterState, AFailureEndsInPhaseErrorWithItsTextAndOneLoggedLine) {
  auto updater = open_updater(test_config(), folder_);
  (*updater->state.lock())->busy = true;
  std::vector<std::string> events;
  const auto sink = [&](const std::string& json) { events.push_back(json); };

  // The status keeps the text as given. In the log, the carriage return and the line feed each
  // become a space, so one failure stays on one line.
  const auto failed = finish_update_operation(*updater, sink, std::unexpected(std::string("网络\r\n断开")));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->phase, UpdatePhase::Error);
  EXPECT_EQ(failed->message, "网络\r\n断开");
  EXPECT_FALSE((*updater->state.lock())->busy);
  EXPECT_EQ(log_lines(folder_ / "updater.log"), std::vector<std::string>{"operation_failed 网络  断开"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], update_status_json(*failed));

  // A success clears no earlier phase: the Error from the call above remains. It still sends its
  // event but adds nothing to the log.
  const auto succeeded = finish_update_operation(*updater, sink, {});
  ASSERT_TRUE(succeeded);
  EXPECT_EQ(succeeded->phase, UpdatePhase::Error) << "success leaves the phase to the operation";
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(log_lines(folder_ / "updater.log").size(), 1u);
}

TEST_F(UpdaterState, APoisonedLockRefusesEveryCallAndSendsNoEvent) {
  auto updater = open_updater(test_config(), folder_);
  try {
    // The exception leaves while the guard is alive, so the guard is destroyed during unwinding
    // and that poisons the lock for good.
    auto guard = updater->state.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  int events = 0;
  const auto sink = [&](const std::string&) { ++events; };
  EXPECT_EQ(update_status(*updater).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(finish_update_operation(*updater, sink, {}).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(change_update_preferences(*updater, "beta", true, false).error(), "poisoned lock: another task failed inside");
  // Has no return value to carry the error, so it simply sends nothing.
  emit_update_status(*updater, sink);
  EXPECT_EQ(events, 0);
}

TEST_F(UpdaterState, ChangingPreferencesSavesTheFileAndAChannelSwitchForgetsTheRelease) {
  auto updater = open_updater(test_config(), folder_);
  {
    // The braces matter: the guard ends with them, and update_status() below needs the lock.
    auto state = *updater->state.lock();
    state->status.preferences.highest = {{"stable", 7}, {"beta", 2}};
    state->status.release = Manifest{};
    state->status.phase = UpdatePhase::Ready;
    state->status.message = "ready";
    state->status.downloaded = 5;
    state->verifiedPackage = folder_ / "downloads" / "x.run";
  }
  const std::string installation = update_status(*updater)->preferences.installation;

  // Same channel with the last argument true: only the preferences change, and the release and its
  // Ready phase survive.
  const auto deferred = change_update_preferences(*updater, "stable", false, true);
  ASSERT_TRUE(deferred) << deferred.error();
  EXPECT_EQ(deferred->phase, UpdatePhase::Ready);
  EXPECT_TRUE(deferred->release);
  // Deferring lasts 86400 seconds, one day from now. The tolerance of 2 allows for the clock
  // moving on between the call and this line.
  EXPECT_NEAR(static_cast<double>(deferred->preferences.deferredUntil), static_cast<double>(unix_seconds_now() + 86400), 2);
  auto saved = read_update_preferences(slurp(folder_ / "preferences.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, deferred->preferences);
  EXPECT_EQ(saved->installation, installation);

  // Another channel drops the release and the verified package and returns to Idle. The download
  // count and the highest sequence of both channels are kept, so returning to "stable" still
  // starts from 7. The last argument false sets the deferral back to 0.
  const auto switched = change_update_preferences(*updater, "beta", true, false);
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(switched->phase, UpdatePhase::Idle);
  EXPECT_EQ(switched->message, "通道已切换，请检查更新");
  EXPECT_FALSE(switched->release);
  EXPECT_EQ(switched->downloaded, 5u);
  EXPECT_EQ(switched->preferences.deferredUntil, 0u);
  EXPECT_EQ(switched->preferences.highest, (std::map<std::string, std::uint64_t>{{"beta", 2}, {"stable", 7}}));
  EXPECT_FALSE((*updater->state.lock())->verifiedPackage);
}

TEST_F(UpdaterState, PreferenceChangesAreRefusedWithoutTouchingTheFile) {
  auto updater = open_updater(test_config(), folder_);
  // Channel names are case-sensitive.
  EXPECT_EQ(change_update_preferences(*updater, "Stable", true, false).error(), "无效的更新通道");
  (*updater->state.lock())->busy = true;
  EXPECT_EQ(change_update_preferences(*updater, "beta", true, false).error(), "请等待当前更新操作完成");
  (*updater->state.lock())->busy = false;
  EXPECT_FALSE(fs::exists(folder_ / "preferences.json"));

  // A save that fails leaves memory as it was and answers the system's text.
  fs::create_directories(folder_ / "preferences.json");
  // A directory now stands where the file should go, so the save cannot succeed.
  const auto before = *update_status(*updater);
  const auto refused = change_update_preferences(*updater, "beta", false, true);
  ASSERT_FALSE(refused);
  // Error 21 is EISDIR on Linux.
  EXPECT_NE(refused.error().find("(os error 21)"), std::string::npos) << refused.error();
  EXPECT_EQ(update_status(*updater)->preferences, before.preferences);
  EXPECT_EQ(update_status(*updater)->phase, before.phase);
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

TEST_F(UpdaterState, APreferencesFileThatCannotBeReadIsKeptAsACorruptCopyBeforeTheFirstSave) {
  fs::create_directories(folder_);
  // Cut off in the middle of "true", as an interrupted write would leave it.
  const std::string damaged = "{\"channel\": \"stable\", \"automatic\": tru";
  std::ofstream(folder_ / "preferences.json", std::ios::binary) << damaged;
  auto updater = open_updater(test_config(), folder_);
  ASSERT_FALSE(update_status(*updater)->configured);

  // Damaged preferences stop updates but not this call, which is what brings a readable file back.
  ASSERT_TRUE(change_update_preferences(*updater, "beta", true, false));
  std::vector<fs::path> copies;
  // The name has a varying part between the prefix and ".json", so the copy is found by its
  // prefix.
  for (const auto& entry : fs::directory_iterator(folder_))
    if (entry.path().filename().string().starts_with("preferences.corrupt-")) copies.push_back(entry.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].extension(), ".json");
  EXPECT_EQ(slurp(copies[0]), damaged);
  EXPECT_EQ(read_update_preferences(slurp(folder_ / "preferences.json"))->channel, "beta");

  // A readable file is simply replaced: no copy is made of it.
  ASSERT_TRUE(change_update_preferences(*updater, "stable", true, false));
  // Comparing the complete listing shows that there is still one copy and that saving leaves no
  // temporary file. Directory order is unspecified, hence the sort.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder_)) files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"accepted-state.json", copies[0].filename().string(), "preferences.json"}));
}

}  // namespace
}  // namespace lumetra
