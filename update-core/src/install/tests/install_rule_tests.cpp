/*
 * Checks the install script's rules on whole staged worlds: which folders it may update, how an
 * install cut off midway is undone by the next run, and what it does when the process search
 * fails. Each case builds a fresh InstallRig, stages one deviation, runs the script and then
 * judges the exit code, the recorded state and the files left behind. Exit code 0 goes with
 * "healthy", and 1 with "cancelled" or "rolled-back". The cases change the process environment, so
 * they must not run in parallel within one process.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "install/install_location.hpp"
#include "install/tests/install_rig.hpp"

namespace lumetra {
namespace {

using namespace install_test;

// The program decides whether to close for an update; the script must then never refuse the same folder
// by its own rule, nor admit one the program refuses. One table drives both.
TEST(InstallFolderRule, TheProgramAndTheInstallScriptAdmitExactlyTheSameFolders) {
  struct Case {
    const char* what;
    std::function<void(InstallRig&)> stage;  // may move the install folder and the per-user base
    bool allowed;
  };
  // Moves the folder on disk and repoints both the rig and the plan, so that the plan still names
  // a folder that exists.
  const auto move_install = [](InstallRig& r, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::rename(r.installDir, to);
    r.installDir = to;
    r.plan.installDir = to.string();
  };
  // The rule is about physical paths strictly inside the base. A plain text prefix would wrongly
  // admit cacheX/lumetra, as it begins with cache, and would miss links that lead in or out.
  const Case cases[] = {
      {"a folder inside the per-user folder", [](InstallRig&) {}, true},
      {"deeper inside", [&](InstallRig& r) { move_install(r, r.cache / "Programs" / "lumetra"); }, true},
      {"the per-user folder itself",
       [](InstallRig& r) {
         // Only the player file moves; the base itself becomes the install folder, and being equal
         // to the base is not being inside it.
         fs::rename(r.installDir / "lumetra", r.cache / "lumetra");
         r.installDir = r.cache;
         r.plan.installDir = r.cache.string();
       },
       false},
      {"a folder whose name only begins like the per-user folder",
       [&](InstallRig& r) { move_install(r, r.root / "cacheX" / "lumetra"); }, false},
      {"the per-user folder through a link",
       [](InstallRig& r) {
         // The base is named through the link and the plan through the real path, so the two match
         // only once both are resolved.
         fs::create_directory_symlink(r.cache, r.root / "cache-link");
         setenv("XDG_CACHE_HOME", (r.root / "cache-link").c_str(), 1);
       },
       true},
      {"a relative XDG_CACHE_HOME, so the base is ~/.cache",
       [](InstallRig& r) {
         // With HOME at the rig's root the base becomes root/.cache, which does not hold
         // root/cache/app.
         setenv("HOME", r.root.c_str(), 1);
         setenv("XDG_CACHE_HOME", "cache", 1);
       },
       false},
      {"a folder named through .. that ends inside", [](InstallRig& r) {
         // The rig has created com.lumetra.player, so the path can be resolved, and it ends at
         // cache/app.
         r.plan.installDir = (r.cache / "com.lumetra.player" / ".." / "app").string();
       }, true},
      {"a link inside the per-user folder to a folder outside",
       [&](InstallRig& r) {
         // By its text the plan's path lies inside the base; the folder it leads to is
         // root/opt/lumetra, outside.
         move_install(r, r.root / "opt" / "lumetra");
         fs::create_directory_symlink(r.installDir, r.cache / "Programs-link");
         r.plan.installDir = (r.cache / "Programs-link").string();
       },
       false},
      {"a link inside the install folder",
       [](InstallRig& r) { fs::create_directory_symlink(r.root / "opt", r.installDir / "decoder"); }, false},
  };
  for (const Case& c : cases) {
    InstallRig rig("app");
    const char* home = std::getenv("HOME");
    // Kept as a copy because a later setenv may invalidate the pointer. The rig sets the XDG
    // variables anew for each case but not HOME, so HOME is put back at the end of the round.
    const std::string saved_home = home ? home : "";
    c.stage(rig);
    const char* base_variable = std::getenv("XDG_CACHE_HOME");
    // Derives the base as the script has to: an absolute value is taken as it is, and the relative
    // "cache" gives way to root/.cache.
    const fs::path base = base_variable[0] == '/' ? fs::path(base_variable) : rig.root / ".cache";
    // The program is asked before the run, while the staged folders are still untouched by an
    // installer.
    EXPECT_EQ(install_folder_allowed(rig.plan.installDir, base), c.allowed) << c.what << ": the program";
    const int code = rig.run();
    const std::string result = rig.result();
    if (c.allowed) {
      EXPECT_EQ(code, 0) << c.what << result;
      EXPECT_TRUE(has(result, R"("state":"healthy")")) << c.what << result;
      // For the case with .. in its path, the plan says cache/com.lumetra.player/../app and the
      // installer must receive cache/app.
      EXPECT_EQ(rig.installer_arguments().back(), "/D=" + fs::canonical(rig.plan.installDir).string())
          << c.what << ": the installer is given the physical folder";
    } else {
      EXPECT_EQ(code, 1) << c.what << result;
      EXPECT_TRUE(has(result, R"("state":"cancelled")")) << c.what << result;
      EXPECT_FALSE(fs::exists(rig.argumentsFile)) << c.what;
    }
    setenv("HOME", saved_home.c_str(), 1);
  }
}

// A script cut off after its backup leaves "backed-up" or "installed"; the next run finishes the rollback,
// whether it is the same transaction run again or the next update's script. Run again, it starts the
// restored player; the next update's script does not, as its own install must find no player running.
TEST(InstallScript, AnInterruptedInstallIsRolledBackByTheNextRun) {
  for (const bool next_update : {false, true}) {
    InstallRig rig("lumetra");
    // The old player creates this file when it runs, so the file tells whether anything started
    // it.
    const fs::path started = rig.root / "old-player-started";
    const std::string old_player = "#!/bin/sh\n: > '" + started.string() + "'\n";
    write_text(rig.installDir / "lumetra", old_player, true);
    rig.plan.testMode = false;
    // The new version never confirms its health and keeps running, so the script waits in its health wait.
    write_text(rig.installer,
               "#!/bin/sh\nfolder=${3#/D=}\n"
               "printf '#!/bin/sh\\necho $$ > \"$XDG_CACHE_HOME/../new-player.pid\"\\nexec sleep 30\\n' > \"$folder/lumetra\"\n"
               "chmod 700 \"$folder/lumetra\"\n");
    // The installer was rewritten, and a plan with the old hash would be refused before any
    // backup.
    rig.plan.sha256 = sha256_of(rig.installer);
    // Done by hand instead of through run(), which returns only after the script has ended; here
    // its process id is needed while it still waits.
    write_text(rig.transaction / "plan.json", install_plan_text(rig.plan));
    ASSERT_TRUE(write_install_script(rig.transaction / kInstallScriptName));
    auto script = spawn_with_pipes("/bin/sh", {(rig.transaction / kInstallScriptName).string(),
                                               (rig.transaction / "plan.json").string()});
    ASSERT_TRUE(script);
    const fs::path new_player = rig.root / "new-player.pid";
    // Waits up to 400 times 50 ms, or 20 seconds. It looks for content, not for the file, because
    // the shell creates the file before echo fills it.
    for (int waited = 0; waited < 400 && read_text(new_player).empty(); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(has(read_text(rig.transaction / "result.json"), R"("state":"installed")"));
    // SIGKILL cannot be trapped, so the script gets no chance to roll back or record anything
    // itself.
    kill(script->pid, SIGKILL);
    wait_child_exit(script->pid);
    // The new player replaced its shell by exec, which keeps the process id, so the recorded
    // number is that of the sleep.
    kill(std::stoi(read_text(new_player)), SIGKILL);
    // Shows that the new version really is in place; otherwise finding the old one later would
    // prove nothing.
    ASSERT_NE(read_text(rig.installDir / "lumetra"), old_player);

    if (!next_update) {
      // Exit code 1 although the rollback succeeds: the update itself was not completed.
      EXPECT_EQ(rig.run(), 1) << rig.result();
      const std::string result = rig.result();
      EXPECT_TRUE(has(result, R"("state":"rolled-back")")) << result;
      EXPECT_TRUE(has(result, "Install was interrupted before the new version confirmed its health")) << result;
      EXPECT_EQ(read_text(rig.installDir / "lumetra"), old_player);
      // The player may come up after the script has exited, so it gets up to 5 seconds.
      for (int waited = 0; waited < 100 && !fs::exists(started); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(fs::exists(started)) << "the restored player is started after the rollback";
      continue;
    }
    // The next update, with an installer whose version confirms, in a transaction beside the cut-off one.
    const fs::path first = rig.transaction;
    // Folder, plan.transaction and token change together: the script refuses a plan that names
    // another folder, and the new player builds the path of health.ok from the token.
    rig.transaction = first.parent_path() / "transaction-1766000100-2";
    fs::create_directory(rig.transaction);
    rig.plan.transaction = rig.transaction.string();
    rig.plan.token = "1766000100-2";
    write_text(rig.installer,
               "#!/bin/sh\nfolder=${3#/D=}\nprintf '#!/bin/sh\\nprintf 1.4.0 > "
               "\"$XDG_DATA_HOME/com.lumetra.player/updates/transaction-$2/health.ok\"\\n' > \"$folder/lumetra\"\n"
               "chmod 700 \"$folder/lumetra\"\n");
    rig.plan.sha256 = sha256_of(rig.installer);
    EXPECT_EQ(rig.run(), 0) << rig.result();
    EXPECT_TRUE(has(rig.result(), R"("state":"healthy")")) << rig.result();
    // The rollback is recorded in the first transaction's own folder, while the second one records
    // its own success.
    EXPECT_TRUE(has(read_text(first / "result.json"), R"("state":"rolled-back")")) << read_text(first / "result.json");
    EXPECT_EQ(read_text(rig.transaction / "previous-app" / "lumetra"), old_player)
        << "the new backup is of the restored version, not of the cut-off one";
    EXPECT_FALSE(fs::exists(started)) << "finishing the earlier transaction started a player";
  }
}

// Without a working process search the script cannot know that no player runs, so it does not go on.
TEST(InstallScript, APlayerSearchThatCannotRunCountsAsAPlayerRunning) {
  // Neither status is an answer: 127 is the shell's code for a command not found and 3 is pgrep's
  // for a fatal error, whereas 1 would mean that no process matched.
  for (const char* search : {"exit 127", "exit 3"}) {
    InstallRig rig("lumetra");
    write_text(rig.root / "bin" / "pgrep", std::string("#!/bin/sh\n") + search + "\n", true);
    fs::create_directories(rig.root / "elsewhere");
    // A copy of sleep under the player's name gives a real process called lumetra, run from
    // outside the install folder. Its 20 seconds bound its life if the test stops early.
    fs::copy_file("/bin/sleep", rig.root / "elsewhere" / "lumetra");
    auto player = spawn_with_pipes((rig.root / "elsewhere" / "lumetra").string(), {"20"});
    ASSERT_TRUE(player);
    EXPECT_EQ(rig.run(), 1) << search;
    kill(player->pid, SIGKILL);
    wait_child_exit(player->pid);
    const std::string result = rig.result();
    EXPECT_TRUE(has(result, R"("state":"cancelled")")) << search << result;
    EXPECT_TRUE(has(result, "A player is running; no files changed. Stop all players and try again.")) << result;
    // No backup folder means that the script stopped before it touched the installed player.
    EXPECT_FALSE(fs::exists(rig.transaction / "previous-app")) << search;
  }
}

}  // namespace
}  // namespace lumetra
