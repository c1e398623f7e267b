/*
 * Runs setup_app on a temporary root and checks the backend it leaves in the AppState: settings,
 * paths, counters and the startup warning. The fixture points the XDG data and cache variables at
 * that root, which must happen before setup_app works out its paths. A test can place a settings
 * file there first. The warning joins a settings part and a decoder part in that order, and the
 * expected decoder part is computed, since it depends on what lies beside the test program.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "compat/compat_decoder_path.hpp"
#include "main/backend.hpp"
#include "main/dispatch_command.hpp"
#include "main/setup_app.hpp"
#include "settings/settings_json.hpp"

namespace lumetra {
namespace {

class SetupApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a modifiable array and not a
    // literal.
    char name[] = "/tmp/setup-app-test-XXXXXX";
    root_ = mkdtemp(name);
    // The variables stay set after TearDown; the next SetUp overwrites them with its own root.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    settings_file_ = root_ / "data" / "com.lumetra.player" / "settings-v2.json";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write_settings_file(const std::string& text) {
    // SetUp creates only the root, so the folders above the file are made on demand.
    std::filesystem::create_directories(settings_file_.parent_path());
    std::ofstream(settings_file_, std::ios::binary) << text;
  }

  // The decoder beside the test program decides the second part; the build places one there.
  static std::string decoder_part() {
    auto candidate = compat_decoder_candidate();
    return candidate && is_installed_decoder_file(*candidate) ? "" : "兼容解码组件缺失，请重新安装完整安装包";
  }

  std::filesystem::path root_;
  std::filesystem::path settings_file_;
};

TEST_F(SetupApp, WithoutASettingsFileUsesTheDefaultsAndCreatesNothing) {
  AppState state;
  ASSERT_TRUE(setup_app(state).has_value());
  ASSERT_TRUE(state.backend);
  EXPECT_TRUE(state.updater);
  EXPECT_EQ(state.backend->startupWarning, decoder_part());
  EXPECT_EQ(state.backend->settingsPath, settings_file_);
  EXPECT_EQ(state.backend->cacheFolder, root_ / "cache" / "com.lumetra.player" / "decoded-audio");
  EXPECT_EQ(**state.backend->settings.lock(), default_settings());
  EXPECT_EQ(state.backend->sources.next_id.load(), 1u);
  EXPECT_FALSE(state.backend->updateHandoff.load());
  // The paths are worked out, but no folder is made for them at startup.
  EXPECT_FALSE(std::filesystem::exists(root_ / "data"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "cache"));
}

TEST_F(SetupApp, ARejectedSettingsFileGivesTheDefaultsAWarningAndStaysAsItWas) {
  // One byte over 64 KiB. Blanks are not a JSON document either, and the expected text shows that
  // the size is what gets reported.
  const std::string oversized(65537, ' ');
  write_settings_file(oversized);
  AppState state;
  ASSERT_TRUE(setup_app(state).has_value());
  std::string expected = "设置文件读取失败，原文件已保留：设置文件超过限制";
  // Adds nothing when the decoder is present, because an empty part leaves the warning unchanged.
  append_startup_warning(expected, decoder_part());
  EXPECT_EQ(state.backend->startupWarning, expected);

  // The optional tells an unanswered call from one answered with an error.
  std::optional<CommandReply> reply;
  CommandCall load{"load_settings", "{}", [&](CommandReply r) { reply = r; }};
  ASSERT_TRUE(dispatch_command(state, load));
  ASSERT_TRUE(reply && reply->has_value());
  EXPECT_EQ(**reply, settings_to_json(default_settings()));
  EXPECT_EQ(std::filesystem::file_size(settings_file_), 65537u);
}

TEST(StartupWarning, PartsAreJoinedWithAFullWidthSemicolon) {
  struct Case {
    std::vector<std::string> parts;
    std::string warning;
  } cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"兼容解码组件缺失，请重新安装完整安装包"}, "兼容解码组件缺失，请重新安装完整安装包"},
      {{"设置文件读取失败，原文件已保留：设置文件超过限制", "兼容解码组件缺失，请重新安装完整安装包"},
       "设置文件读取失败，原文件已保留：设置文件超过限制；兼容解码组件缺失，请重新安装完整安装包"},
  };
  for (const Case& c : cases) {
    std::string warning;
    // Parts are added one by one as at startup; the separator appears only between two non-empty
    // parts.
    for (const std::string& part : c.parts) append_startup_warning(warning, part);
    EXPECT_EQ(warning, c.warning);
  }
}

}  // namespace
}  // namespace lumetra
