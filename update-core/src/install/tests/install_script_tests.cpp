#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "install/install_plan.hpp"
#include "install/install_script.hpp"
#include "process/child_process.hpp"
#include "run_lock/run_lock.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text, bool executable = false) {
  std::ofstream(path, std::ios::binary) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all);
}

std::string sha256_of(const fs::path& path) {
  auto child = spawn_with_pipes("/usr/bin/sha256sum", {path.string()});
  EXPECT_TRUE(child);
  std::string out(64, '\0');
  EXPECT_EQ(read(child->stdout_pipe.get(), out.data(), out.size()), 64);
  wait_child_exit(child->pid);
  return out;
}

// A user's world in a temporary folder: data folders, an installed player, a downloaded installer that
// records its arguments and leaves a new player behind, and the transaction folder with plan and script.
struct InstallRig {
  fs::path root;
  fs::path cache, data, runtime, installDir, transaction, installer, argumentsFile;
  InstallPlan plan;

  explicit InstallRig(const std::string& install_name, int installer_exit = 0) {
    root = fs::temp_directory_path() / ("lumetra-install-" + std::to_string(getpid()));
    fs::remove_all(root);
    cache = root / "cache";
    data = root / "data";
    runtime = root / "runtime";
    fs::create_directories(cache / "com.lumetra.player" / "decoded-audio");
    fs::create_directories(data / "com.lumetra.player" / "updates" / "downloads");
    fs::create_directories(runtime);
    fs::create_directories(root / "bin");
    chmod(runtime.c_str(), 0700);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // No process-name search: other suites may run a real player on this machine meanwhile.
    write_text(root / "bin" / "pgrep", "#!/bin/sh\nexit 1\n", true);
    setenv("PATH", (root.string() + "/bin:" + std::getenv("PATH")).c_str(), 1);

    installDir = cache / install_name;
    fs::create_directories(installDir);
    write_text(installDir / "lumetra", "#!/bin/sh\necho old\n", true);
    write_text(data / "com.lumetra.player" / "settings-v2.json", "{}");
    argumentsFile = root / "installer-arguments";
    installer = data / "com.lumetra.player" / "updates" / "downloads" / "package.run";
    write_text(installer,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argumentsFile.string() + "'\n"
               "[ " + std::to_string(installer_exit) + " -eq 0 ] || exit " + std::to_string(installer_exit) + "\n"
               "folder=${3#/D=}\n"
               "printf '#!/bin/sh\\n[ \"$1\" = --vqk-update-health ] && printf 1.4.0 > "
               "\"$XDG_DATA_HOME/com.lumetra.player/updates/transaction-$2/health.ok\"\\n' > \"$folder/lumetra\"\n"
               "chmod 700 \"$folder/lumetra\"\n");

    transaction = data / "com.lumetra.player" / "updates" / "transaction-1766000000-1";
    fs::create_directory(transaction);
    plan = InstallPlan{.configDir = (data / "com.lumetra.player").string(),
                       .dataDir = (cache / "com.lumetra.player").string(),
                       .installDir = installDir.string(),
                       .installer = installer.string(),
                       .parentPid = 0,
                       .productName = std::string(kProductName),
                       .publisher = std::nullopt,
                       .publisherThumbprint = "",
                       .roamingDir = (data / "com.lumetra.player").string(),
                       .sha256 = sha256_of(installer),
                       .testMode = true,
                       .token = "1766000000-1",
                       .transaction = transaction.string(),
                       .version = "1.4.0"};
  }
  ~InstallRig() { fs::remove_all(root); }

  // Writes plan and script and runs the script to its end; returns its exit code.
  int run() {
    write_text(transaction / "plan.json", install_plan_text(plan));
    EXPECT_TRUE(write_install_script(transaction / kInstallScriptName));
    auto child = spawn_with_pipes("/bin/sh", {(transaction / kInstallScriptName).string(),
                                              (transaction / "plan.json").string()});
    EXPECT_TRUE(child) << child.error();
    auto exit = wait_child_exit(child->pid);
    EXPECT_TRUE(exit);
    char buffer[4096];
    errors.clear();
    for (ssize_t got; (got = read(child->stderr_pipe.get(), buffer, sizeof buffer)) > 0;) errors.append(buffer, got);
    return exit->code;
  }

  std::string result() { return read_text(transaction / "result.json") + errors; }
  std::string errors;  ///< what the script wrote on its standard error
  std::vector<std::string> installer_arguments() {
    std::vector<std::string> lines;
    std::ifstream in(argumentsFile);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(InstallScript, WaitsForThePlayerAndItsRunLockThenInstallsAndRecordsHealthy) {
  InstallRig rig("lumetra");
  // The ending player: holds the run lock for a moment, like the program on its way out.
  auto player = spawn_with_pipes("/usr/bin/flock",
                                 {(rig.runtime / "VQKLumetra.UpdateExclusive.lock").string(), "sleep", "1.5"});
  ASSERT_TRUE(player);
  std::thread reaper([pid = player->pid] { wait_child_exit(pid); });
  rig.plan.parentPid = static_cast<std::uint32_t>(player->pid);
  auto started = std::chrono::steady_clock::now();
  int code = rig.run();
  reaper.join();
  EXPECT_EQ(code, 0) << rig.result();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(rig.installer_arguments(),
            (std::vector<std::string>{"/S", "/UPDATE", "/D=" + rig.installDir.string()}));
  std::string result = rig.result();
  EXPECT_EQ(result.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_TRUE(has(result, R"("state":"healthy")")) << result;
  EXPECT_TRUE(has(result, R"("message":"Upgrade completed; previous app retained for rollback")"));
  EXPECT_TRUE(has(result, R"("version":"1.4.0")"));
  EXPECT_EQ(read_text(rig.transaction / "previous-app" / "lumetra"), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(fs::exists(rig.transaction / "user-data-0" / "settings-v2.json"));
  EXPECT_FALSE(fs::exists(rig.transaction / "user-data-0" / "updates"));
  EXPECT_TRUE(fs::exists(rig.transaction / "user-data-1" / "decoded-audio"));
  EXPECT_FALSE(fs::exists(rig.transaction / "user-data-2"));
  EXPECT_TRUE(has(read_text(rig.transaction / "backup-sha256.json"), R"({"path":"lumetra","sha256":")"));
}

TEST(InstallScript, PlanValuesWithShellMetacharactersArePassedLiterally) {
  const std::string name = "app $(touch PWNED); `touch PWNED2` 'q' \"d\" \\ * & |";
  InstallRig rig(name);
  EXPECT_EQ(rig.run(), 0) << rig.result();
  EXPECT_EQ(rig.installer_arguments(), (std::vector<std::string>{"/S", "/UPDATE", "/D=" + rig.installDir.string()}));
  EXPECT_TRUE(has(rig.result(), R"("state":"healthy")")) << rig.result();
  for (const fs::path& folder : {rig.root, rig.transaction, rig.cache, fs::current_path()}) {
    EXPECT_FALSE(fs::exists(folder / "PWNED")) << folder;
    EXPECT_FALSE(fs::exists(folder / "PWNED2")) << folder;
  }
}

TEST(InstallScript, RefusalsBeforeTheInstallerChangeNothingAndRecordCancelled) {
  struct Case {
    const char* what;
    std::function<void(InstallRig&)> stage;
    std::string message;
  };
  std::optional<RunLock> held;
  const std::vector<Case> cases = {
      {"foreign plan", [](InstallRig& r) { r.plan.transaction = r.root.string(); }, "Invalid transaction path"},
      {"changed installer", [](InstallRig& r) { r.plan.sha256 = std::string(64, '0'); }, "Installer hash changed"},
      {"outside the user's folder",
       [](InstallRig& r) {
         fs::create_directories(r.root / "opt");
         write_text(r.root / "opt" / "lumetra", "#!/bin/sh\n", true);
         r.plan.installDir = (r.root / "opt").string();
       },
       "Per-user installation required"},
      {"lock held by another player",
       [&held](InstallRig& r) {
         auto lock = try_acquire_run_lock(r.runtime / "VQKLumetra.UpdateExclusive.lock");
         ASSERT_TRUE(lock);
         held.emplace(std::move(*lock));
       },
       "Another player/update owns the safety lock"},
      {"publisher signature asked for", [](InstallRig& r) { r.plan.publisherThumbprint = "AB"; },
       "Trusted Windows publisher signature required"},
  };
  for (const Case& c : cases) {
    InstallRig rig("lumetra");
    c.stage(rig);
    EXPECT_EQ(rig.run(), 1) << c.what;
    held.reset();
    std::string result = rig.result();
    EXPECT_TRUE(has(result, R"("state":"cancelled")")) << c.what << result;
    EXPECT_TRUE(has(result, "\"message\":\"" + c.message + "\"")) << c.what << result;
    EXPECT_FALSE(fs::exists(rig.argumentsFile)) << c.what;
    EXPECT_FALSE(fs::exists(rig.transaction / "previous-app")) << c.what;
  }
}

TEST(InstallScript, AFailingInstallerIsRolledBack) {
  InstallRig rig("lumetra", 7);
  EXPECT_EQ(rig.run(), 1);
  std::string result = rig.result();
  EXPECT_TRUE(has(result, R"("state":"rolled-back")")) << result;
  EXPECT_TRUE(has(result, R"("message":"Installer failed: 7")")) << result;
  EXPECT_EQ(read_text(rig.installDir / "lumetra"), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(fs::exists(rig.transaction / "failed-app"));
  EXPECT_FALSE(fs::exists(rig.transaction / "previous-app"));
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

// A player that has ended while its parent has not reaped it yet is gone for the script.
TEST(InstallScript, APlayerThatEndedButIsNotYetReapedIsNotWaitedFor) {
  InstallRig rig("lumetra");
  auto ended = spawn_with_pipes("/bin/true", {});
  ASSERT_TRUE(ended);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // exited, a zombie until waited for
  rig.plan.parentPid = static_cast<std::uint32_t>(ended->pid);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.run(), 0) << rig.result();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(has(rig.result(), R"("state":"healthy")")) << rig.result();
  wait_child_exit(ended->pid);
}

// The script must wait for the very file the player locks, whatever the runtime folder looks like.
TEST(InstallScript, TakesTheRunLockTheProgramWouldHold) {
  struct Case {
    const char* what;
    std::function<std::string(InstallRig&)> runtime;  // the XDG_RUNTIME_DIR to run with
  };
  const Case cases[] = {
      {"private runtime folder", [](InstallRig& r) { return r.runtime.string(); }},
      {"runtime folder readable by others",
       [](InstallRig& r) {
         chmod(r.runtime.c_str(), 0755);
         return r.runtime.string();
       }},
      {"group-writable runtime folder",
       [](InstallRig& r) {
         chmod(r.runtime.c_str(), 0770);
         return r.runtime.string();
       }},
      {"runtime folder through a link",
       [](InstallRig& r) {
         fs::create_directory_symlink(r.runtime, r.root / "runtime-link");
         return (r.root / "runtime-link").string();
       }},
      {"relative runtime folder", [](InstallRig&) { return std::string("runtime"); }},
  };
  for (const Case& c : cases) {
    InstallRig rig("lumetra");
    setenv("XDG_RUNTIME_DIR", c.runtime(rig).c_str(), 1);
    auto path = run_lock_path();
    ASSERT_TRUE(path) << c.what;
    auto held = try_acquire_run_lock(*path);
    if (!held) {
      ADD_FAILURE() << c.what << ": " << *path << " is held by another process";
      continue;
    }
    EXPECT_EQ(rig.run(), 1) << c.what;
    EXPECT_TRUE(has(rig.result(), R"("message":"Another player/update owns the safety lock")")) << c.what << rig.result();
  }
}

}  // namespace
}  // namespace lumetra
