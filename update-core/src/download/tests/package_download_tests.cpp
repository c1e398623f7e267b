/*
 * Runs the package download against a loopback HTTPS server that can be told to cut, pad or
 * falsify its answers. The fixture publishes one signed package and points the job at a folder
 * that does not exist yet. Tests set answer rules or plant files, call download(), and then
 * compare three traces: the Range headers the server saw, the recorded progress, and the files
 * left in the folder. The Range headers show whether an attempt resumed or started over.
 */
#include "download/package_download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "endpoint/tests/release_server.hpp"
#include "files/os_error.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReleaseServer;

// Spelled out again because the constant in the download code is local to its source file.
constexpr std::string_view kSuffix = "；已重试 3 次，旧版未改变，可再次下载";
// More than three read blocks of 65536 bytes (196608), so a transfer takes at least four reads.
constexpr std::size_t kPackageSize = 200000;

// A xorshift generator with a fixed, nonzero start value: the content is the same in each run, and
// a piece that is missing, doubled or misplaced after a resume shows up in a plain comparison.
std::string package_bytes() {
  std::string bytes(kPackageSize, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

struct Progress {
  std::uint64_t received;
  std::uint64_t total;
  int attempt;
  bool operator==(const Progress&) const = default;
};

class PackageDownload : public ::testing::Test {
 protected:
  // The "downloads" level is only named here, not created, so tests can check whether a download
  // makes it. The destructor removes its parent and with it the whole temporary folder.
  PackageDownload() : folder_(testing::make_temp_folder("lumetra-downloads") / "downloads") {
    artifact_ = publisher_.add_package("p.run", content_);
  }
  ~PackageDownload() override { fs::remove_all(folder_.parent_path()); }

  DownloadJob job() const {
    const UpdaterConfig config = publisher_.config();
    // With a 10 ms base wait, three failing attempts spend just 10 + 20 ms sleeping.
    return DownloadJob{config.publicKey, false, config.testCaFile, artifact_, folder_, 10ms};
  }

  std::expected<fs::path, std::string> download(const DownloadJob& j) {
    // Cleared so that progress_ describes the latest download alone.
    progress_.clear();
    return download_package(j, [&](std::uint64_t r, std::uint64_t t, std::uint8_t a) { progress_.push_back({r, t, a}); });
  }

  fs::path partial() const { return folder_ / (artifact_.sha256 + ".part"); }
  fs::path package() const { return folder_ / (artifact_.sha256 + ".run"); }

  // The Range header of each request the server saw, "" where there was none.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    const std::regex range(R"re("Range": "([^"]*)")re");
    for (const auto& line : publisher_.server().requests()) {
      std::smatch match;
      out.push_back(std::regex_search(line, match, range) ? match[1].str() : "");
    }
    return out;
  }

  // Sets the answers for the package path. The tests count on one entry being used per request, in
  // order, and on a normal answer once the list is used up.
  void rules(const std::string& list) const { publisher_.server().set_rules(R"({"/packages/p.run": )" + list + "}"); }

  ReleaseServer publisher_;
  std::string content_ = package_bytes();
  fs::path folder_;
  Artifact artifact_;
  std::vector<Progress> progress_;
};

TEST_F(PackageDownload, DownloadsVerifiesAndNamesThePackageByItsDigest) {
  const auto path = download(job());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, package());
  EXPECT_EQ(testing::slurp(*path), content_);
  EXPECT_FALSE(fs::exists(partial()));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), (Progress{kPackageSize, kPackageSize, 1})) << "the whole package is always reported";
  EXPECT_EQ(ranges(), std::vector<std::string>{""});

  // Found again and re-verified without a request.
  publisher_.server().clear_requests();
  // Attempt number 0 in the single report marks a package found on disk.
  const auto again = download(job());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(progress_, (std::vector<Progress>{{kPackageSize, kPackageSize, 0}}));
  EXPECT_TRUE(publisher_.server().requests().empty());
}

TEST_F(PackageDownload, ResumesAfterAnInterruptionWithAByteRange) {
  // The first answer ends after 70000 bytes, inside the second block. Those bytes stay in the
  // partial file, so attempt 2 asks for the rest from offset 70000.
  rules(R"([{"dropAfter": 70000}])");
  const auto path = download(job());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(testing::slurp(*path), content_);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=70000-"}));
  EXPECT_EQ(progress_.back(), (Progress{kPackageSize, kPackageSize, 2}));
}

TEST_F(PackageDownload, AnswersToARangeRequestDecideWhatIsKept) {
  struct Case {
    const char* rules;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {"[]", {"bytes=1000-"}},                                       // 206 with the exact range: appended
      {R"([{"ignoreRange": true}])", {"bytes=1000-"}},               // 200: emptied and written again
      {R"([{"contentRange": "bytes 1000-199999/200001"}])", {"bytes=1000-", ""}},  // wrong range: deleted
      {R"([{"contentRange": "bytes  1000-199999/200000"}])", {"bytes=1000-", ""}},
      {R"([{"status": 416}])", {"bytes=1000-", ""}},                 // range no longer valid: deleted
  };
  for (const Case& c : cases) {
    // The package left by the previous case would be reused without a request, so the folder is
    // emptied first.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // These are the true first 1000 bytes, so an append after a correct 206 gives the full
    // content.
    testing::put_file(partial(), content_.substr(0, 1000));
    publisher_.server().clear_requests();
    rules(c.rules);
    const auto path = download(job());
    ASSERT_TRUE(path) << c.rules << ": " << path.error();
    EXPECT_EQ(testing::slurp(*path), content_) << c.rules;
    EXPECT_EQ(ranges(), c.ranges) << c.rules;
  }
}

TEST_F(PackageDownload, APartialFileAsLongAsThePackageIsDownloadedAgain) {
  fs::create_directories(folder_);
  // The bytes are even correct here, yet the request must carry no Range: a full-length partial
  // file is removed, not verified.
  testing::put_file(partial(), content_);
  ASSERT_TRUE(download(job()));
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
}

TEST_F(PackageDownload, AWrongDigestOrSignatureIsRefusedAndThePartialFileIsNotKept) {
  testing::MinisignKey stranger;
  Artifact wrong_hash = artifact_;
  wrong_hash.sha256 = testing::openssl_sha256(publisher_.server().root() / "packages" / "p.run");
  // Changes one digit but keeps the digest well formed, so it passes the metadata check and fails
  // after the download.
  wrong_hash.sha256[0] = wrong_hash.sha256[0] == '0' ? '1' : '0';
  Artifact other_content_signed = artifact_;
  // The right key over other content; the next artifact has the right content under another key.
  // Both pass the size and digest checks and fail at the signature.
  other_content_signed.signature = publisher_.key().signature(content_ + "x");
  Artifact stranger_signed = artifact_;
  stranger_signed.signature = stranger.signature(content_);

  const std::pair<Artifact, std::string> cases[] = {
      {wrong_hash, "更新文件 SHA-256 校验失败"},
      {other_content_signed, "更新签名验证失败"},
      {stranger_signed, "只接受预哈希签名"},
  };
  for (const auto& [artifact, text] : cases) {
    publisher_.server().clear_requests();
    DownloadJob j = job();
    j.artifact = artifact;
    const auto path = download(j);
    ASSERT_FALSE(path) << text;
    EXPECT_EQ(path.error(), text + std::string(kSuffix));
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "", ""})) << "each attempt downloads the whole package";
    EXPECT_FALSE(fs::exists(folder_ / (artifact.sha256 + ".part"))) << text;
    EXPECT_FALSE(fs::exists(folder_ / (artifact.sha256 + ".run"))) << text;
  }
}

TEST_F(PackageDownload, AServerSendingMoreThanTheSignedSizeIsCutOff) {
  // Each answer runs to 270000 bytes against a signed 200000. The partial file is deleted each
  // time, so three entries are needed, one per attempt.
  rules(R"([{"extra": 70000}, {"extra": 70000}, {"extra": 70000}])");
  const auto path = download(job());
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "更新文件超过签名大小" + std::string(kSuffix));
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(PackageDownload, EveryAttemptFailingGivesTheLastTextWithTheRetrySuffix) {
  // An error status is retried like a dropped connection, so the three entries use up the three
  // attempts.
  rules(R"([{"status": 404}, {"status": 503}, {"status": 404}])");
  const auto path = download(job());
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "下载服务返回 HTTP 404" + std::string(kSuffix));
  EXPECT_EQ(ranges().size(), 3u);
}

TEST_F(PackageDownload, ADroppedConnectionEveryTimeKeepsTheProgressForALaterDownload) {
  // Each answer breaks off after 30000 bytes of its own body, so the partial file grows to 30000,
  // 60000 and then 90000 bytes.
  rules(R"([{"dropAfter": 30000}, {"dropAfter": 30000}, {"dropAfter": 30000}])");
  DownloadJob real_waits = job();
  real_waits.retryWait = 1000ms;
  const auto started = std::chrono::steady_clock::now();
  const auto path = download(real_waits);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "下载中断，将保留进度重试" + std::string(kSuffix));
  EXPECT_GE(elapsed, 3s) << "waits of 1 s and 2 s between the attempts";
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=30000-", "bytes=60000-"}));
  EXPECT_EQ(fs::file_size(partial()), 90000u);

  // The rules are used up by now, so this request gets the remaining 110000 bytes in one go.
  const auto resumed = download(job());
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(ranges().back(), "bytes=90000-");
  EXPECT_EQ(testing::slurp(*resumed), content_);
}

TEST_F(PackageDownload, RefusesBeforeAnyRequestWhatTheRulesForbid) {
  DownloadJob plain = job();
  plain.artifact.url = "http://127.0.0.1:" + std::to_string(publisher_.server().port()) + "/packages/p.run";
  DownloadJob oversized = job();
  oversized.artifact.bytes = 536870913;
  DownloadJob upper_case = job();
  for (char& c : upper_case.artifact.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // The texts come without the retry suffix, because these refusals return before the attempt
  // loop.
  EXPECT_EQ(download(plain).error(), "更新地址必须使用 HTTPS（测试仅允许数字回环地址 HTTP）");
  EXPECT_EQ(download(oversized).error(), "更新包元数据无效");
  EXPECT_EQ(download(upper_case).error(), "更新包元数据无效");
  EXPECT_TRUE(publisher_.server().requests().empty());
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(PackageDownload, VerifyingAFileChecksSizeThenDigestThenSignature) {
  fs::create_directories(folder_);
  const auto file = folder_ / "candidate";
  // One byte short, so both size and digest are wrong; the size text shows which check runs first.
  testing::put_file(file, content_.substr(1));
  EXPECT_EQ(verify_downloaded_file(job().publicKey, artifact_, file).error(), "更新文件大小不符");
  testing::put_file(file, content_);
  EXPECT_TRUE(verify_downloaded_file(job().publicKey, artifact_, file));
  EXPECT_FALSE(verify_downloaded_file(job().publicKey, artifact_, folder_ / "missing"));
}

TEST_F(PackageDownload, ABrokenPackageFileIsReplacedAndOneThatCannotBeIsReportedWithTheSystemsText) {
  fs::create_directories(folder_);
  // These 15 bytes fail the size check, so the file is not reused and gives way to the new
  // download.
  testing::put_file(package(), "not the package");
  const auto replaced = download(job());
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(testing::slurp(package()), content_);

  // A package name that cannot be cleared fails each attempt after verification; the verified partial
  // file left behind is as long as the package, so the next attempt starts over instead of trusting it.
  fs::remove(package());
  // A directory that is not empty cannot be removed by a plain remove, which makes clearing the
  // name fail with ENOTEMPTY.
  fs::create_directories(package() / "blocker");
  publisher_.server().clear_requests();
  const auto blocked = download(job());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), os_error_text(ENOTEMPTY) + std::string(kSuffix));
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(fs::file_size(partial()), kPackageSize);
}

TEST(ProgressReport, IsSpacedByAtLeast151MillisecondsExceptForTheWholePackage) {
  // Microseconds allow a value just under the limit: 150999 us floors to 150 ms and is not due.
  // With 100 of 100 bytes the elapsed time does not matter.
  const struct {
    std::chrono::microseconds since;
    std::uint64_t received;
    bool due;
  } cases[] = {
      {150999us, 10, false},
      {151000us, 10, true},
      {1000us, 100, true},
      {0us, 100, true},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_report_due(c.since, c.received, 100), c.due) << c.since.count();
}

}  // namespace
}  // namespace lumetra
