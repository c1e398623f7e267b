/*
 * Stages a per-user world under a temporary folder and runs the real install script in it with
 * /bin/sh. The constructor points the XDG variables and PATH of the test process into that world
 * and prepares an old player, a fake installer and a plan that fits them. A test may then change
 * the plan or the files before run() writes plan and script and executes them; result() and
 * installer_arguments() read what the run left behind. The environment and the root folder belong
 * to the whole process, so only one rig may be alive at a time.
 */
#pragma once
// The install script's test rig: a user's world in a temporary folder, shared by the script suites.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "install/install_plan.hpp"
#include "install/install_script.hpp"
#include "process/child_process.hpp"

namespace lumetra::install_test {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, which lets callers poll for a file that is not
// there yet.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const fs::path& path, const std::string& text, bool executable = false) {
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // mode changes or a script reads it.
  std::ofstream(path, std::ios::binary) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all);
}

inline std::string sha256_of(const fs::path& path) {
  auto child = spawn_with_pipes("/usr/bin/sha256sum", {path.string()});
  EXPECT_TRUE(child);
  // sha256sum prints the 64 hexadecimal digits first and the file name after them, so the first 64
  // bytes are the hash.
  std::string out(64, '\0');
  EXPECT_EQ(read(child->stdout_pipe.get(), out.data(), out.size()), 64);
  wait_child_exit(child->pid);
  return out;
}

// A user's world in a temporary folder: data folders, an installed player, a downloaded installer that
// records its arguments and leaves a new player behind, and the transaction folder with plan and script.
struct InstallRig {
  fs::path root;
  // argumentsFile is written by the fake installer alone, so its absence shows that the installer
  // did not run.
  fs::path cache, data, runtime, installDir, transaction, installer, argumentsFile;
  InstallPlan plan;

  // A nonzero installer_exit makes the fake installer fail late: its arguments, desktop entry and
  // icon are written, but no new player is.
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
    // The rig's bin folder comes first, so its pgrep hides the system's; exit status 1 is pgrep's
    // answer for no match.
    setenv("PATH", (root.string() + "/bin:" + std::getenv("PATH")).c_str(), 1);

    installDir = cache / install_name;
    fs::create_directories(installDir);
    write_text(installDir / "lumetra", "#!/bin/sh\necho old\n", true);
    write_text(data / "com.lumetra.player" / "settings-v2.json", "{}");
    argumentsFile = root / "installer-arguments";
    installer = data / "com.lumetra.player" / "updates" / "downloads" / "package.run";
    // The installer takes its target from the third argument: /D=/x/app becomes /x/app. The player
    // it leaves there answers the health flag by writing 1.4.0, the plan's version, into the
    // transaction folder named by the token.
    write_text(installer,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argumentsFile.string() + "'\n"
               "mkdir -p \"$XDG_DATA_HOME/applications\" \"$XDG_DATA_HOME/icons/hicolor/256x256/apps\"\n"
               "echo new > \"$XDG_DATA_HOME/applications/com.lumetra.player.desktop\"\n"
               "echo new > \"$XDG_DATA_HOME/icons/hicolor/256x256/apps/com.lumetra.player.png\"\n"
               "[ " + std::to_string(installer_exit) + " -eq 0 ] || exit " + std::to_string(installer_exit) + "\n"
               "folder=${3#/D=}\n"
               "printf '#!/bin/sh\\n[ \"$1\" = --vqk-update-health ] && printf 1.4.0 > "
               "\"$XDG_DATA_HOME/com.lumetra.player/updates/transaction-$2/health.ok\"\\n' > \"$folder/lumetra\"\n"
               "chmod 700 \"$folder/lumetra\"\n");

    transaction = data / "com.lumetra.player" / "updates" / "transaction-1766000000-1";
    fs::create_directory(transaction);
    // The hash is taken from the installer as written above; a test that rewrites the installer
    // must set sha256 again.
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
    // The plan is written here, not in the constructor, so that a test's changes to it count. It
    // goes to the rig's own transaction folder even when plan.transaction names another.
    write_text(transaction / "plan.json", install_plan_text(plan));
    EXPECT_TRUE(write_install_script(transaction / kInstallScriptName));
    auto child = spawn_with_pipes("/bin/sh", {(transaction / kInstallScriptName).string(),
                                              (transaction / "plan.json").string()});
    EXPECT_TRUE(child) << child.error();
    auto exit = wait_child_exit(child->pid);
    EXPECT_TRUE(exit);
    char buffer[4096];
    errors.clear();
    // The pipe keeps what was written before the script exited, so its errors can still be read
    // after the wait.
    for (ssize_t got; (got = read(child->stderr_pipe.get(), buffer, sizeof buffer)) > 0;) errors.append(buffer, got);
    return exit->code;
  }

  std::string result() { return read_text(transaction / "result.json") + errors; }
  std::string errors;  ///< what the script wrote on its standard error
  // Empty when the installer did not run.
  std::vector<std::string> installer_arguments() {
    std::vector<std::string> lines;
    std::ifstream in(argumentsFile);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace lumetra::install_test
