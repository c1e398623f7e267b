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
#include "install/tests/install_rig.hpp"
#include "process/child_process.hpp"
#include "run_lock/run_lock.hpp"

namespace lumetra {
namespace {

using namespace install_test;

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

// The player ended for the update; an update refused before anything changed starts it again, so the operator
// is not left without one. A plan that is not its folder's starts nothing.
TEST(InstallScript, ARefusedUpdateStartsThePlayerAgainUnlessItsPlanIsForeign) {
  const struct {
    const char* what;
    std::function<void(InstallRig&)> stage;
    bool started;
  } cases[] = {
      {"changed installer", [](InstallRig& r) { r.plan.sha256 = std::string(64, '0'); }, true},
      {"foreign plan", [](InstallRig& r) { r.plan.transaction = r.root.string(); }, false},
  };
  for (const auto& c : cases) {
    InstallRig rig("lumetra");
    const fs::path started = rig.root / "player-started";
    write_text(rig.installDir / "lumetra", "#!/bin/sh\n: > '" + started.string() + "'\n", true);
    rig.plan.testMode = false;
    c.stage(rig);
    EXPECT_EQ(rig.run(), 1) << c.what;
    EXPECT_TRUE(has(rig.result(), R"("state":"cancelled")")) << c.what << rig.result();
    for (int waited = 0; waited < 60 && !fs::exists(started); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fs::exists(started), c.started) << c.what;
    EXPECT_FALSE(fs::exists(rig.argumentsFile)) << c.what;
  }
}

// The rollback moves the install folder aside; an installer let loose on a folder that cannot be moved could
// leave half of a new version in it with nothing to bring the old one back.
TEST(InstallScript, AnInstallFolderThatCannotBeMovedAsideIsRefusedBeforeAnythingChanges) {
  InstallRig rig("lumetra");
  const std::string folder = rig.installDir.string();
  // Write permission does not bind root; the immutable attribute does.
  const std::string lock = geteuid() == 0 ? "chattr +i '" + folder + "' 2>/dev/null" : "chmod 0555 '" + folder + "'";
  const std::string unlock = geteuid() == 0 ? "chattr -i '" + folder + "'" : "chmod 0700 '" + folder + "'";
  if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "the install folder cannot be made unwritable here";
  const int code = rig.run();
  EXPECT_EQ(std::system(unlock.c_str()), 0);
  EXPECT_EQ(code, 1);
  const std::string result = rig.result();
  EXPECT_TRUE(has(result, R"("state":"cancelled")")) << result;
  EXPECT_TRUE(has(result, "Install folder must be writable for directory rollback")) << result;
  EXPECT_FALSE(fs::exists(rig.argumentsFile)) << "the installer ran";
  EXPECT_FALSE(fs::exists(rig.transaction / "previous-app"));
  EXPECT_EQ(read_text(rig.installDir / "lumetra"), "#!/bin/sh\necho old\n");
}

TEST(InstallScript, AFailingInstallerIsRolledBack) {
  InstallRig rig("lumetra", 7);
  fs::create_directories(rig.data / "applications");
  fs::create_directories(rig.data / "icons" / "hicolor" / "48x48" / "apps");
  write_text(rig.data / "applications" / "com.lumetra.player.desktop", "old entry");
  write_text(rig.data / "icons" / "hicolor" / "48x48" / "apps" / "com.lumetra.player.png", "old icon");
  write_text(rig.data / "applications" / "other.desktop", "another program's");
  EXPECT_EQ(rig.run(), 1);
  std::string result = rig.result();
  EXPECT_TRUE(has(result, R"("state":"rolled-back")")) << result;
  EXPECT_TRUE(has(result, R"("message":"Installer failed: 7")")) << result;
  EXPECT_EQ(read_text(rig.installDir / "lumetra"), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(fs::exists(rig.transaction / "failed-app"));
  EXPECT_FALSE(fs::exists(rig.transaction / "previous-app"));
  // The failed version's desktop entry and icons go with it; the previous ones come back.
  EXPECT_EQ(read_text(rig.data / "applications" / "com.lumetra.player.desktop"), "old entry");
  EXPECT_EQ(read_text(rig.data / "icons" / "hicolor" / "48x48" / "apps" / "com.lumetra.player.png"), "old icon");
  EXPECT_FALSE(fs::exists(rig.data / "icons" / "hicolor" / "256x256" / "apps" / "com.lumetra.player.png"));
  EXPECT_EQ(read_text(rig.data / "applications" / "other.desktop"), "another program's");
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

using namespace install_test;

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
  // The unsuitable folders fall back to one folder under /tmp for the whole user, so a player running on this
  // machine at the same time may hold that lock; such a case cannot be tried now and is reported as skipped.
  std::string held_elsewhere;
  for (const Case& c : cases) {
    InstallRig rig("lumetra");
    setenv("XDG_RUNTIME_DIR", c.runtime(rig).c_str(), 1);
    auto path = run_lock_path();
    ASSERT_TRUE(path) << c.what;
    auto held = try_acquire_run_lock(*path);
    if (!held) {
      if (path->parent_path() == "/tmp/lumetra-" + std::to_string(geteuid()))
        held_elsewhere += std::string(held_elsewhere.empty() ? "" : "; ") + c.what;
      else
        ADD_FAILURE() << c.what << ": " << *path << " is held by another process";
      continue;
    }
    EXPECT_EQ(rig.run(), 1) << c.what;
    EXPECT_TRUE(has(rig.result(), R"("message":"Another player/update owns the safety lock")")) << c.what << rig.result();
  }
  if (!held_elsewhere.empty()) GTEST_SKIP() << "the lock under /tmp is held by another process for: " << held_elsewhere;
}

}  // namespace
}  // namespace lumetra
