/*
 * Checks the folder lookups by changing the process environment and comparing whole paths. A table
 * drives the data-folder cases, with scoped objects setting three variables per row and restoring
 * them before the next. The executable lookup is tested against the real test program on disk.
 */
#include "files/app_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace lumetra {
namespace {

// Sets or clears one environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string, because the pointer from getenv may become invalid once setenv changes
    // the variable.
    if (const char* old = std::getenv(name)) previous_ = old;
    // Null clears the variable while "" sets it to empty, so the table can test the two
    // separately.
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (previous_) ::setenv(name_, previous_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; the string literals used here do.
  const char* name_;
  std::optional<std::string> previous_;
};

struct FolderCase {
  const char* case_name;
  const char* xdg;
  const char* home;
  const char* roaming;  // nullptr: "unknown path"
  const char* local;
};

TEST(AppFolders, ComeFromTheBaseDirectoryVariablesOrTheHomeFolder) {
  const FolderCase cases[] = {
      {"both variables set", "/xdg", "/home/op", "/xdg/com.lumetra.player", "/xdg/com.lumetra.player"},
      {"variables unset", nullptr, "/home/op", "/home/op/.local/share/com.lumetra.player",
       "/home/op/.cache/com.lumetra.player"},
      {"variables empty", "", "/home/op", "/home/op/.local/share/com.lumetra.player",
       "/home/op/.cache/com.lumetra.player"},
      {"relative variables ignored", "rel/dir", "/home/op", "/home/op/.local/share/com.lumetra.player",
       "/home/op/.cache/com.lumetra.player"},
      {"no usable base at all", nullptr, nullptr, nullptr, nullptr},
      {"relative home", nullptr, "home/op", nullptr, nullptr},
  };
  for (const FolderCase& c : cases) {
    // Both variables get the same value, so when it is usable the two folders come out equal;
    // under HOME they differ by their defaults.
    ScopedEnv data("XDG_DATA_HOME", c.xdg);
    ScopedEnv cache("XDG_CACHE_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    const auto roaming = roaming_data_folder();
    const auto local = local_data_folder();
    if (c.roaming == nullptr) {
      ASSERT_FALSE(roaming) << c.case_name;
      EXPECT_EQ(roaming.error(), "unknown path") << c.case_name;
      ASSERT_FALSE(local) << c.case_name;
      EXPECT_EQ(local.error(), "unknown path") << c.case_name;
      // A failed result holds no path, so the comparisons below must not be reached.
      continue;
    }
    ASSERT_TRUE(roaming && local) << c.case_name;
    EXPECT_EQ(roaming->string(), c.roaming) << c.case_name;
    EXPECT_EQ(local->string(), c.local) << c.case_name;
  }
}

TEST(AppFolders, ExecutableFolderHoldsTheRunningProgram) {
  const auto folder = executable_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(folder->is_absolute());
  // Ties the test to the program's file name: renaming the test binary makes this fail.
  EXPECT_TRUE(std::filesystem::is_regular_file(*folder / "platform-files-tests"));
}

}  // namespace
}  // namespace lumetra
