#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/shared_output_status.hpp"
#include "engine/shared_timecode.hpp"
#include "install/install_plan.hpp"
#include "updater/engine_activity.hpp"
#include "updater/install_handoff.hpp"
#include "updater/update_health.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// Every refusal carries this one text whatever its cause, so a new wording has to be changed here
// as well.
constexpr const char* kRefusal = "演出保护：请停止播放、等待音频命令完成并关闭外部追码，再确认升级";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An engine slot with the shared blocks as a running output callback would publish them.
std::optional<EngineHandle> engine_with(bool playing, bool fault, std::uint64_t pending, bool rolling,
                                        const std::string& chase) {
  std::optional<EngineHandle> engine(std::in_place);
  engine->statusBlock = std::make_shared<SharedOutputStatus>();
  engine->timecodeBlock = std::make_shared<SharedTimecode>(std::chrono::steady_clock::now());
  // The playing flag goes through the publishing function because the reader takes it from a
  // snapshot. Fault, pending and rolling are plain atomics and are set directly.
  publish_output_status(*engine->statusBlock, 3, 4800, 0.5f, playing);
  engine->statusBlock->fault.store(fault);
  engine->statusBlock->pending.store(pending);
  engine->timecodeBlock->rolling.store(rolling);
  engine->config.timecode.chase = chase;
  return engine;
}

// Most rows switch on one condition against an idle engine, so a failure points at that condition.
// The faulted row sets two: playing is true, but the fault turns the activity's playing flag to
// false, and the hand-off is allowed.
TEST(ShowProtection, RefusesTheHandoffWhileAnythingInTheEngineIsActive) {
  struct Case {
    const char* what;
    bool playing, fault;
    std::uint64_t pending;
    bool rolling;
    std::string chase;
    bool armed, refused;
  };
  const Case cases[] = {
      {"playing", true, false, 0, false, "off", false, true},
      {"paused clip", false, false, 0, false, "off", false, false},
      {"playing on a faulted device", true, true, 0, false, "off", false, false},
      {"command not yet applied", false, false, 1, false, "off", false, true},
      {"timecode rolling", false, false, 0, true, "off", false, true},
      {"chasing MTC", false, false, 0, false, "mtc", false, true},
      {"chasing LTC", false, false, 0, false, "ltc", false, true},
      {"hand-off already armed", false, false, 0, false, "off", true, true},
  };
  for (const Case& c : cases) {
    auto engine = engine_with(c.playing, c.fault, c.pending, c.rolling, c.chase);
    auto allowed = check_engine_show_protection(engine, c.armed);
    // Comparing both ways also catches a refusal where the hand-off should have been allowed.
    EXPECT_EQ(!allowed, c.refused) << c.what;
    if (!allowed) {
      EXPECT_EQ(allowed.error(), kRefusal) << c.what;
    }
  }
  // With no engine the result depends on the armed flag alone.
  EXPECT_TRUE(check_engine_show_protection(std::nullopt, false)) << "no engine";
  EXPECT_FALSE(check_engine_show_protection(std::nullopt, true)) << "no engine, armed";
}

// The process id in the name keeps parallel test runs apart. Within one process the path is the
// same each time, so two of these must not be alive at once. The constructor deletes what an
// earlier run with the same id may have left.
struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("lumetra-handoff-" + std::to_string(getpid()));
  TempFolder() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
};

// The hand-off looks up the artifact by platform, so these tests need a build whose platform key
// is linux-x86_64. The hash is a filler of 64 letters that only has to reappear in the plan.
Manifest release_with_package() {
  Manifest release;
  release.version = "1.4.0";
  release.channel = "stable";
  release.platforms["linux-x86_64"] = Artifact{"https://example.test/p.run", 10, std::string(64, 'a'), "sig"};
  return release;
}

// Runs the whole hand-off and checks the files first, then what the started process reports about
// itself.
TEST(InstallHandoff, WritesSnapshotPlanAndScriptIntoANewTransactionFolderAndStartsTheScript) {
  TempFolder temp;
  fs::path roaming = temp.path / "data" / "com.lumetra.player";
  fs::create_directories(roaming / "updates");
  Updater updater(UpdaterConfig{}, roaming / "updates", UpdaterState{});
  // A stand-in shell that leaves its arguments and its session behind instead of installing.
  fs::path shell = temp.path / "shell";
  // $1 is the script's path, so its folder is the transaction folder. $$ is the shell's own
  // process id, and ps prints the session it belongs to. The session file is written before
  // "started", so once "started" exists the session can be read.
  std::ofstream(shell) << "#!/bin/sh\nps -o sid= -p $$ | tr -d ' ' > \"$(dirname \"$1\")/session\"\n"
                          "printf '%s\\n' \"$@\" > \"$(dirname \"$1\")/started\"\n";
  fs::permissions(shell, fs::perms::owner_all);
  HandoffPlaces places{.executableFolder = temp.path / "cache" / "lumetra",
                       .localBase = temp.path / "cache",
                       .localFolder = temp.path / "cache" / "com.lumetra.player",
                       .roamingFolder = roaming,
                       .shell = shell};
  // The folder lies below localBase, which the install location check requires.
  fs::create_directories(places.executableFolder);

  ASSERT_TRUE(prepare_install_handoff(updater, places, release_with_package(), "/pkg/a.run", "{\"show\":1}"));

  std::vector<fs::path> folders(fs::directory_iterator(roaming / "updates"), fs::directory_iterator());
  // The name contains the current time, so the test finds the folder by listing and also proves
  // that just one was made.
  ASSERT_EQ(folders.size(), 1u);
  fs::path transaction = folders[0];
  std::string name = transaction.filename().string();
  std::string token = transaction_token(name);
  // The token is seconds, a dash and the process id, so in "1766000000-42" the part after the
  // first dash is 42.
  EXPECT_EQ(token.substr(token.find('-') + 1), std::to_string(getpid()));
  EXPECT_EQ(read_text(transaction / "recovery.lumetra"), "{\"show\":1}");
  // The plan is compared as exact text, which fixes the key order, the indentation and the lack of
  // a final newline.
  EXPECT_EQ(read_text(transaction / "plan.json"),
            "{\n"
            "  \"configDir\": \"" + roaming.string() + "\",\n"
            "  \"dataDir\": \"" + places.localFolder.string() + "\",\n"
            "  \"installDir\": \"" + places.executableFolder.string() + "\",\n"
            "  \"installer\": \"/pkg/a.run\",\n"
            "  \"parentPid\": " + std::to_string(getpid()) + ",\n"
            "  \"productName\": \"VQK LUMETRA\",\n"
            "  \"publisher\": null,\n"
            "  \"publisherThumbprint\": \"\",\n"
            "  \"roamingDir\": \"" + roaming.string() + "\",\n"
            "  \"sha256\": \"" + std::string(64, 'a') + "\",\n"
            "  \"testMode\": false,\n"
            "  \"token\": \"" + token + "\",\n"
            "  \"transaction\": \"" + transaction.string() + "\",\n"
            "  \"version\": \"1.4.0\"\n"
            "}");
  EXPECT_TRUE(fs::exists(transaction / "install.sh"));
  // The hand-off does not wait for the script, so the test polls for up to 100 times 50 ms, or 5
  // seconds, and stops early once the file appears.
  for (int waited = 0; waited < 100 && !fs::exists(transaction / "started"); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_text(transaction / "started"),
            (transaction / "install.sh").string() + "\n" + (transaction / "plan.json").string() + "\n");
  // A session of its own: a hang-up or Ctrl-C in the program's terminal does not end the install.
  const std::string session = read_text(transaction / "session");
  EXPECT_FALSE(session.empty());
  // The file ends in the newline printed by ps, so one is added here. Without it the two texts
  // would differ even for the same session.
  EXPECT_NE(session, std::to_string(getsid(0)) + "\n");
}

TEST(InstallHandoff, AnInstallationOutsideThePerUserFolderIsRefusedBeforeAnythingIsWritten) {
  TempFolder temp;
  Updater updater(UpdaterConfig{}, temp.path / "updates", UpdaterState{});
  fs::create_directories(temp.path / "updates");
  // The second path is a sibling that merely begins with the same letters as the base:
  // "cacheX/lumetra" against "cache". A plain text prefix test would let it through.
  for (const char* outside : {"/opt/lumetra", "cacheX/lumetra"}) {
    HandoffPlaces places{.executableFolder = outside[0] == '/' ? fs::path(outside) : temp.path / outside,
                         .localBase = temp.path / "cache",
                         .localFolder = temp.path / "cache" / "com.lumetra.player",
                         .roamingFolder = temp.path,
                         .shell = "/bin/false"};
    auto refused = prepare_install_handoff(updater, places, release_with_package(), "/pkg/a.run", "{}");
    ASSERT_FALSE(refused) << outside;
    EXPECT_EQ(refused.error(), "第一阶段仅支持当前用户 LocalAppData 下的 NSIS 安装");
    // An empty updates folder shows that the location is checked before the transaction folder is
    // created.
    EXPECT_TRUE(fs::is_empty(temp.path / "updates"));
  }
}

// Transaction 42 has a plan that matches the running version 1.3.7, while the plan of 43 names
// 1.3.6 and so must not be confirmed.
TEST(UpdateHealth, WritesTheMarkerOnlyForAWellFormedTokenWhosePlanNamesThisVersion) {
  TempFolder temp;
  fs::path transaction = temp.path / "updates" / "transaction-1766000000-42";
  fs::create_directories(transaction);
  std::ofstream(transaction / "plan.json") << R"({"token":"1766000000-42","version":"1.3.7"})";
  fs::create_directories(temp.path / "updates" / "transaction-1766000000-43");
  std::ofstream(temp.path / "updates" / "transaction-1766000000-43" / "plan.json") << R"({"version":"1.3.6"})";
  // The function takes the result of a folder lookup, so the test wraps its path in the same type.
  std::expected<fs::path, std::string> roaming = temp.path;
  auto run = [&](std::vector<std::string> arguments, std::string_view warning = "") {
    return acknowledge_update_health(warning, arguments, roaming, "1.3.7");
  };

  ASSERT_TRUE(run({"lumetra", "--vqk-update-health", "1766000000-42"}));
  EXPECT_EQ(read_text(transaction / "health.ok"), "1.3.7");
  // A second acknowledgement of the same token succeeds and leaves the marker unchanged.
  ASSERT_TRUE(run({"lumetra", "--vqk-update-health", "1766000000-42"}));
  EXPECT_EQ(read_text(transaction / "health.ok"), "1.3.7");

  struct Refusal {
    std::vector<std::string> arguments;
    std::string warning, error;
  };
  // The rows cover a plan for another version, a token with a letter in its number, a flag without
  // a value, and a startup warning. The last row has no flag at all, so the warning alone is
  // enough to refuse.
  const Refusal refusals[] = {
      {{"lumetra", "--vqk-update-health", "1766000000-43"}, "", "升级版本健康校验不符"},
      {{"lumetra", "--vqk-update-health", "1766000000-4x"}, "", "升级健康标记无效"},
      {{"lumetra", "--vqk-update-health"}, "", "缺少升级健康标记"},
      {{"lumetra"}, "设置文件无效", "启动存在配置/组件警告，未确认升级健康状态"},
  };
  for (const Refusal& r : refusals) {
    auto refused = run(r.arguments, r.warning);
    ASSERT_FALSE(refused) << r.arguments.back();
    EXPECT_EQ(refused.error(), r.error);
  }
  EXPECT_FALSE(fs::exists(temp.path / "updates" / "transaction-1766000000-43" / "health.ok"));
  // No folder exists for 99, so there is no plan to compare with.
  EXPECT_FALSE(run({"lumetra", "--vqk-update-health", "1766000000-99"})) << "missing plan";
  EXPECT_TRUE(run({"lumetra"})) << "no flag, nothing to do";
}

}  // namespace
}  // namespace lumetra
