/*
 * Runs the download operation against a local release server and checks the status, events, log
 * lines and stored package it leaves behind. The fixture opens an updater on a fresh temporary
 * folder. check() publishes a release and runs a real update check, which gives download() a
 * recorded release to fetch. download() empties events_ before it starts, so the list belongs to
 * the latest call alone.
 */
#include "updater/update_download.hpp"

#include <gtest/gtest.h>

#include "endpoint/tests/release_server.hpp"
#include "updater/update_check.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReleaseServer;
using testing::TestRelease;

// Cuts each line after its first space to drop the leading time: "1700000000 download_finished"
// becomes "download_finished". A line without a space is kept whole, because npos + 1 wraps to 0.
std::vector<std::string> log_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(testing::slurp(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

class UpdateDownload : public ::testing::Test {
 protected:
  UpdateDownload() : folder_(testing::make_temp_folder("lumetra-download") / "updates") {
    updater_ = open_updater(publisher_.config(), folder_);
    release_.platforms["linux-x86_64"] = publisher_.add_package("p.run", content_);
  }
  // folder_ sits one level below the temporary folder, so the parent is what has to be removed.
  ~UpdateDownload() override { fs::remove_all(folder_.parent_path()); }

  void check(const TestRelease& release) {
    publisher_.publish(release);
    // A check that fails half way still returns a status, in phase Error, so this only rules out a
    // refused call.
    ASSERT_TRUE(run_update_check(*updater_, {}));
    // The check has logged its own line by now; with the file gone, the log assertions see the
    // download's lines alone.
    fs::remove(folder_ / "updater.log");
  }

  std::expected<UpdateStatus, std::string> download() {
    events_.clear();
    return run_update_download(*updater_, [&](const std::string& json) { events_.push_back(json); }, 10ms);
  }

  ReleaseServer publisher_;
  std::string content_ = std::string(150000, 'L');
  fs::path folder_;
  std::unique_ptr<Updater> updater_;
  TestRelease release_;
  std::vector<std::string> events_;
};

TEST_F(UpdateDownload, DownloadsTheOfferedPackageUntilItIsReady) {
  check(release_);
  const auto status = download();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->phase, UpdatePhase::Ready);
  EXPECT_EQ(status->message, "下载已通过签名和 SHA-256 校验。停止播放并确认后才会安装。");
  EXPECT_EQ(status->downloaded, content_.size());
  EXPECT_EQ(status->total, content_.size());
  // The guard is a temporary that ends with this statement, so the lock is free again before the
  // next line that takes it.
  const auto package = (*updater_->state.lock())->verifiedPackage;
  ASSERT_TRUE(package);
  EXPECT_EQ(testing::slurp(*package), content_);
  EXPECT_FALSE((*updater_->state.lock())->busy);
  EXPECT_EQ(log_lines(folder_ / "updater.log"), std::vector<std::string>{"download_finished"});

  // Start, progress and final status make three. ASSERT is needed because size() - 2 below would
  // wrap on a shorter list.
  ASSERT_GE(events_.size(), 3u);
  EXPECT_NE(events_.front().find(R"("phase":"downloading","message":"正在后台下载；不会安装或重启")"), std::string::npos);
  const std::string whole = "\"downloaded\":" + std::to_string(content_.size());
  EXPECT_NE(events_[events_.size() - 2].find(R"("message":"下载中 · 第 1 次尝试")"), std::string::npos);
  EXPECT_NE(events_[events_.size() - 2].find(whole), std::string::npos) << "the last progress event reports it all";
  EXPECT_EQ(events_.back(), update_status_json(*status));
}

TEST_F(UpdateDownload, AFailedDownloadIsAnErrorPhaseThatCanBeStartedAgain) {
  check(release_);
  // Each rule answers one request. The first download uses up all three, so the second one is
  // served the package normally.
  publisher_.server().set_rules(R"({"/packages/p.run": [{"status": 500}, {"status": 500}, {"status": 500}]})");
  const auto failed = download();
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->phase, UpdatePhase::Error);
  EXPECT_EQ(failed->message, "下载服务返回 HTTP 500；已重试 3 次，旧版未改变，可再次下载");
  // download_finished is logged for a failed download too, ahead of the line that carries the
  // reason.
  EXPECT_EQ(log_lines(folder_ / "updater.log"),
            (std::vector<std::string>{"download_finished",
                                      "operation_failed 下载服务返回 HTTP 500；已重试 3 次，旧版未改变，可再次下载"}));
  EXPECT_FALSE((*updater_->state.lock())->verifiedPackage);

  const auto again = download();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->phase, UpdatePhase::Ready);
}

TEST_F(UpdateDownload, RefusesToStartAndChangesNothing) {
  EXPECT_EQ(download().error(), "请先检查更新");

  // Releases a check would not record are placed in the status by hand.
  const auto recorded = [&](auto change) {
    // Held to the end of the lambda, so the release and the status change under one lock, which is
    // free again when download() runs.
    auto state = *updater_->state.lock();
    Manifest manifest{1, 5, "stable", "1.4.0", "today", unix_seconds_now() + 3600, "", 10000, "1.0.0", "1.0.0",
                      {{"linux-x86_64", release_.platforms.at("linux-x86_64")}}};
    // Set anew on every call, or the false from the compatibility case would leak into the cases
    // after it.
    state->status.compatible = true;
    change(manifest, state->status);
    state->status.release = manifest;
  };
  recorded([](Manifest& m, UpdateStatus&) { m.platforms = {{"macos-arm64", m.platforms.begin()->second}}; });
  EXPECT_EQ(download().error(), "没有此平台的更新包");
  recorded([](Manifest&, UpdateStatus& s) { s.compatible = false; });
  EXPECT_EQ(download().error(), "本版本需要先安装兼容的中间版本，请联系发行方");
  recorded([](Manifest& m, UpdateStatus&) { m.expiresAt = unix_seconds_now() - 1; });
  EXPECT_EQ(download().error(), "版本清单已过期、降序或不兼容");
  // An unchanged, valid release leaves busy as the one remaining ground for refusal.
  recorded([](Manifest&, UpdateStatus&) {});
  (*updater_->state.lock())->busy = true;
  EXPECT_EQ(download().error(), "更新操作正在进行");

  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(publisher_.server().requests().empty());
  EXPECT_FALSE(fs::exists(folder_ / "downloads"));
  EXPECT_FALSE(fs::exists(folder_ / "updater.log"));
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

// The page's event delivery can fail by an exception (out of memory, say); the operation still ends.
TEST_F(UpdateDownload, AnExceptionInsideTheDownloadEndsItAsAnErrorWithBusyCleared) {
  check(release_);
  int progress_events = 0;
  const auto failed = run_update_download(
      *updater_,
      [&](const std::string& json) {
        // The counter moves only for progress events, so the first of them throws while the
        // opening event and the final error status still get through.
        if (json.find("下载中") != std::string::npos && progress_events++ == 0) throw std::runtime_error("event lost");
      },
      10ms);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->phase, UpdatePhase::Error);
  EXPECT_EQ(failed->message, "update task failed: event lost");
  EXPECT_FALSE((*updater_->state.lock())->busy);
  EXPECT_FALSE((*updater_->state.lock())->verifiedPackage);
  EXPECT_EQ(download()->phase, UpdatePhase::Ready) << "a later download is not refused as busy";
}

}  // namespace
}  // namespace lumetra
