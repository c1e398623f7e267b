/*
 * Runs whole update checks against a local release server and compares the returned status, the
 * events, the saved preferences and the log. The fixture writes a preferences file and opens an
 * updater on its folder; tests then publish a manifest and call check(). The sequence accepted by
 * one check becomes the floor for the next, so the order of publishing within a test matters.
 */
#include "updater/update_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "endpoint/tests/release_server.hpp"
#include "updater/update_preferences_command.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseServer;
using testing::TestRelease;
using namespace std::chrono_literals;

std::vector<std::string> log_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(testing::slurp(file));
  // Drops everything up to the first space, so the part that varies between runs is not compared.
  // A line without a space stays whole, since npos + 1 is 0.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

// The fixed installation 1700000000-1234 matters: the rollout bucket is computed from it, so a
// generated one would make the staged results change from run to run.
class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck() : folder_(testing::make_temp_folder("lumetra-check") / "updates") {
    fs::create_directories(folder_);
    testing::put_file(folder_ / "preferences.json", R"({"channel":"stable","installation":"1700000000-1234"})");
    // Opened after the preferences file is in place, because tests that replace the file have to
    // open the updater again for it to count.
    updater_ = open_updater(publisher_.config(), folder_);
  }
  // folder_ is the updates folder inside the temporary one, so its parent is what has to go.
  ~UpdateCheck() override { fs::remove_all(folder_.parent_path()); }

  TestRelease release(const std::string& version = "1.4.0") const {
    TestRelease r;
    r.version = version;
    // The package is described but not served: these tests check manifests and do not download it.
    r.platforms["linux-x86_64"] = Artifact{publisher_.server().url("/packages/p.run"), 10, std::string(64, 'a'), "c2ln"};
    return r;
  }

  UpdateStatus check() {
    auto status = run_update_check(*updater_, [&](const std::string& json) { events_.push_back(json); });
    // Throwing makes a check without any status fail the test at once, while a failed check still
    // comes back as a status with the Error phase.
    if (!status) throw std::runtime_error(status.error());
    return *status;
  }

  Preferences saved_preferences() const {
    // Read from disk each time, so tests see what was really saved and not the updater's memory.
    return read_update_preferences(testing::slurp(folder_ / "preferences.json")).value();
  }

  // Declared first because the constructor needs its configuration; members are destroyed in
  // reverse, so updater_ goes before the server.
  ReleaseServer publisher_;
  fs::path folder_;
  std::unique_ptr<Updater> updater_;
  std::vector<std::string> events_;
};

TEST_F(UpdateCheck, FindsANewerReleaseRaisesTheFloorAndReportsStartAndEnd) {
  publisher_.publish(release());
  const UpdateStatus status = check();
  EXPECT_EQ(status.phase, UpdatePhase::Available);
  EXPECT_EQ(status.message, "有新版本可用，可先后台下载，安装前需再次确认。");
  ASSERT_TRUE(status.release);
  EXPECT_EQ(status.release->version, "1.4.0");
  EXPECT_FALSE(status.belowMinimum);
  EXPECT_TRUE(status.compatible);
  // The saved floor is the sequence of the accepted manifest, 5 here.
  EXPECT_EQ(saved_preferences().highest, (std::map<std::string, std::uint64_t>{{"stable", 5}}));
  EXPECT_EQ(saved_preferences().installation, "1700000000-1234");

  ASSERT_EQ(events_.size(), 2u);
  EXPECT_NE(events_[0].find(R"("phase":"checking","message":"正在检查签名版本清单…")"), std::string::npos);
  // The last event must carry the same JSON as the returned status, so a listener and the caller
  // cannot disagree.
  EXPECT_EQ(events_[1], update_status_json(status));
  EXPECT_FALSE((*updater_->state.lock())->busy);
  EXPECT_EQ(log_lines(folder_ / "updater.log"), std::vector<std::string>{"manifest_check_finished"});
}

TEST_F(UpdateCheck, TheRunningVersionOrNoPackageForThisPlatformOffersNothingButStillRaisesTheFloor) {
  TestRelease same = release("1.3.7");
  // The floor follows the accepted manifest and not the offer, so it rises to 8 even though
  // nothing is offered.
  same.sequence = 8;
  publisher_.publish(same);
  UpdateStatus status = check();
  EXPECT_EQ(status.phase, UpdatePhase::Current);
  EXPECT_EQ(status.message, "当前通道暂无适用于此客户端的更新（包含灰度范围）");
  EXPECT_FALSE(status.release);
  EXPECT_EQ(saved_preferences().highest.at("stable"), 8u);

  TestRelease elsewhere = release();
  elsewhere.sequence = 9;
  // Moves the same artifact under another platform's name, leaving this platform without a
  // package.
  elsewhere.platforms = {{"macos-arm64", elsewhere.platforms.at("linux-x86_64")}};
  publisher_.publish(elsewhere);
  status = check();
  EXPECT_EQ(status.phase, UpdatePhase::Current);
  EXPECT_FALSE(status.release);

  publisher_.publish(release("1.3.7+build.2"));
  EXPECT_EQ(check().message, "版本清单已过期、降序或不兼容") << "sequence 5 is below the floor 9 now";
  TestRelease build = release("1.3.7+build.2");
  // Equal to the floor of 9 and accepted: only a lower sequence is refused.
  build.sequence = 9;
  publisher_.publish(build);
  EXPECT_EQ(check().phase, UpdatePhase::Available) << "build metadata makes the same version newer";
}

TEST_F(UpdateCheck, TheStagedRolloutDecidesForThisInstallation) {
  // This installation's bucket for stable 1.4.0 is 420.
  const std::pair<std::uint16_t, UpdatePhase> cases[] = {
      {420, UpdatePhase::Current}, {421, UpdatePhase::Available}, {0, UpdatePhase::Current}, {10000, UpdatePhase::Available}};
  // The sequences run 5, 6, 7, 8, so no case falls below the floor left by the one before it, and
  // the urgent release then takes 9.
  std::uint64_t sequence = 5;
  for (const auto& [rollout, phase] : cases) {
    TestRelease r = release();
    r.rollout = rollout;
    r.sequence = sequence++;
    publisher_.publish(r);
    EXPECT_EQ(check().phase, phase) << "rollout " << rollout;
  }

  TestRelease urgent = release();
  urgent.rollout = 0;
  urgent.sequence = sequence;
  // The running version is 1.3.7, so it lies below this minimum and below minUpgradeFrom as well;
  // the first sets belowMinimum, the second clears compatible.
  urgent.minSupportedVersion = "1.4.0";
  urgent.minUpgradeFrom = "1.3.8";
  publisher_.publish(urgent);
  const UpdateStatus status = check();
  EXPECT_EQ(status.phase, UpdatePhase::Available) << "below the minimum the rollout does not hold it back";
  EXPECT_EQ(status.message, "当前版本低于发行方最低兼容版本，请在非演出时升级。播放不会被禁用。");
  EXPECT_TRUE(status.belowMinimum);
  EXPECT_FALSE(status.compatible);
}

TEST_F(UpdateCheck, ARefusedManifestIsAnErrorPhaseThatKeepsTheEarlierRelease) {
  publisher_.publish(release());
  ASSERT_EQ(check().phase, UpdatePhase::Available);

  // The forged signature is correct for its payload but made with another key, so the key id
  // comparison refuses it.
  testing::MinisignKey stranger;
  const std::string payload = testing::payload_of(release("1.5.0"));
  std::string forged = "{\"payload\":";
  // The payload is itself JSON text and travels as a string, so it has to be escaped before it
  // goes into the envelope.
  append_json_string(forged, payload);
  forged += ",\"signature\":";
  append_json_string(forged, stranger.signature(payload));
  testing::put_file(publisher_.server().root() / "updates" / "stable.json", forged + "}");

  const UpdateStatus status = check();
  EXPECT_EQ(status.phase, UpdatePhase::Error);
  EXPECT_EQ(status.message, "只接受预哈希签名");
  ASSERT_TRUE(status.release);
  EXPECT_EQ(status.release->version, "1.4.0");
  EXPECT_EQ(saved_preferences().highest.at("stable"), 5u);
  // manifest_check_finished is logged for the refused check too, with the failure on a line of its
  // own after it.
  EXPECT_EQ(log_lines(folder_ / "updater.log"),
            (std::vector<std::string>{"manifest_check_finished", "manifest_check_finished",
                                      "operation_failed 只接受预哈希签名"}));
  EXPECT_FALSE((*updater_->state.lock())->busy);
}

TEST_F(UpdateCheck, AnUnreachableEndpointIsAnErrorPhase) {
  auto unreachable = open_updater({"https://127.0.0.1:1/updates", publisher_.config().publicKey, false,
                                   publisher_.config().testCaFile},
                                  folder_);
  // No listener is passed, and the failed connection must still come back as a status, not as an
  // error of the call.
  const auto status = run_update_check(*unreachable, {});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, UpdatePhase::Error);
  EXPECT_EQ(status->message, "无法连接更新服务，请检查网络后重试");
  EXPECT_EQ(log_lines(folder_ / "updater.log"),
            (std::vector<std::string>{"manifest_check_finished", "operation_failed 无法连接更新服务，请检查网络后重试"}));
}

TEST_F(UpdateCheck, ABusyOrUnconfiguredUpdaterAnswersTheUnchangedStatusQuietly) {
  publisher_.publish(release());
  (*updater_->state.lock())->busy = true;
  EXPECT_EQ(check().phase, UpdatePhase::Idle);
  (*updater_->state.lock())->busy = false;

  // Text that cannot be parsed leaves the reopened updater unconfigured.
  testing::put_file(folder_ / "preferences.json", "{corrupt");
  updater_ = open_updater(publisher_.config(), folder_);
  EXPECT_EQ(check().phase, UpdatePhase::Idle);
  // These checks come after both calls, so they show that neither the busy nor the unconfigured
  // updater sent an event, made a request or wrote to the log.
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(publisher_.server().requests().empty());
  EXPECT_FALSE(fs::exists(folder_ / "updater.log"));
}

TEST_F(UpdateCheck, AVerifiedPackageIsKeptOnlyForTheSameVersionAndPackage) {
  publisher_.publish(release());
  ASSERT_EQ(check().phase, UpdatePhase::Available);
  {
    // Plants the outcome of a download by hand; no file is made at that path. The inner block ends
    // the guard's life before check() needs the state again.
    auto state = *updater_->state.lock();
    state->verifiedPackage = folder_ / "downloads" / "x.run";
    state->status.downloaded = 10;
  }
  UpdateStatus status = check();
  EXPECT_EQ(status.phase, UpdatePhase::Ready);
  EXPECT_EQ(status.downloaded, 10u);

  TestRelease repackaged = release();
  // The version stays 1.4.0 and only the hash differs, so comparing versions alone would keep a
  // package that no longer matches the manifest.
  repackaged.platforms.at("linux-x86_64").sha256 = std::string(64, 'b');
  publisher_.publish(repackaged);
  status = check();
  EXPECT_EQ(status.phase, UpdatePhase::Available);
  EXPECT_EQ(status.downloaded, 0u);
  EXPECT_FALSE((*updater_->state.lock())->verifiedPackage);
}

TEST_F(UpdateCheck, TheStatusStaysAnswerableAndOtherOperationsWaitWhileACheckIsOnTheNetwork) {
  publisher_.publish(release());
  // The delayed answer keeps the first check on the network while the calls below run.
  publisher_.server().set_rules(R"({"/updates/stable.json": [{"headDelay": 1.5}]})");
  std::atomic<bool> started{false};
  // The first event is the sign that the check has begun, so waiting for it keeps the test from
  // asking too early.
  std::thread checking([&] { (void)run_update_check(*updater_, [&](const std::string&) { started = true; }); });
  while (!started) std::this_thread::sleep_for(5ms);

  const auto asked = std::chrono::steady_clock::now();
  const auto during = update_status(*updater_);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms) << "the lock is not held across the request";
  ASSERT_TRUE(during);
  EXPECT_EQ(during->phase, UpdatePhase::Checking);
  // Changing preferences is refused while busy, whereas a second check is answered with the
  // current status.
  EXPECT_EQ(change_update_preferences(*updater_, "beta", true, false).error(), "请等待当前更新操作完成");
  const auto second = run_update_check(*updater_, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->phase, UpdatePhase::Checking) << "a second check answers the unchanged status";

  // Joined before the final status is read, so the check has ended by then.
  checking.join();
  EXPECT_EQ(update_status(*updater_)->phase, UpdatePhase::Available);
  // A single request proves that the second check did not reach the network.
  EXPECT_EQ(publisher_.server().requests().size(), 1u);
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

TEST_F(UpdateCheck, AnExceptionInsideTheCheckEndsItAsAnErrorWithBusyCleared) {
  publisher_.publish(release());
  // The listener throws on the first event only, so the event that reports the end can still be
  // delivered.
  bool thrown = false;
  const auto failed = run_update_check(*updater_, [&](const std::string&) {
    if (!thrown) {
      thrown = true;
      throw std::runtime_error("event lost");
    }
  });
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->phase, UpdatePhase::Error);
  // The prefix comes from failure_as_text, which turned the exception into an ordinary failure.
  EXPECT_EQ(failed->message, "update task failed: event lost");
  EXPECT_FALSE((*updater_->state.lock())->busy);
  EXPECT_EQ(check().phase, UpdatePhase::Available) << "a later check runs";
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

// A damaged preferences file turns updates off until the operator saves again, and that save must not start
// the floor and the rollout draw from nothing.
TEST_F(UpdateCheck, ADamagedPreferencesFileLowersNoFloorAndKeepsTheInstallation) {
  TestRelease accepted = release();
  // Raises the floor to 10, well above the sequence 3 tried at the end.
  accepted.sequence = 10;
  publisher_.publish(accepted);
  ASSERT_EQ(check().preferences.highest.at("stable"), 10u);

  // The text breaks off before the value of highest and has no installation, so the 10 and the
  // identifier expected below cannot come from this file.
  testing::put_file(folder_ / "preferences.json", R"({"channel":"stable","highest":)");
  updater_ = open_updater(publisher_.config(), folder_);
  const auto restarted = update_status(*updater_).value();
  EXPECT_FALSE(restarted.configured);
  EXPECT_EQ(restarted.preferences.highest.at("stable"), 10u);
  EXPECT_EQ(restarted.preferences.installation, "1700000000-1234");
  // The save has to write the recovered floor and installation back, because the updater opened
  // next starts from the repaired file.
  ASSERT_TRUE(change_update_preferences(*updater_, "stable", false, false));  // the operator saves anew
  updater_ = open_updater(publisher_.config(), folder_);
  ASSERT_TRUE(update_status(*updater_)->configured);

  TestRelease older = release();
  // With the floor lost, sequence 3 would be accepted as a first manifest; its refusal shows that
  // 10 survived both the damage and the new save.
  older.sequence = 3;
  publisher_.publish(older);
  const UpdateStatus status = check();
  EXPECT_EQ(status.phase, UpdatePhase::Error);
  EXPECT_EQ(status.message, "版本清单已过期、降序或不兼容");
  EXPECT_EQ(saved_preferences().highest.at("stable"), 10u);
  EXPECT_EQ(saved_preferences().installation, "1700000000-1234");
}

}  // namespace
}  // namespace lumetra
