/*
 * Tests how the install command turns down a call before any package work begins, and that a
 * release build ignores the update settings meant for test builds. The command cases use an
 * updater that has not checked for a release, so even a valid call ends early.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "main/app_state.hpp"
#include "main/program_build.hpp"
#include "json/json_cursor.hpp"
#include "updater/update_commands.hpp"
#include "updater/updater.hpp"

namespace lumetra {
namespace {

// Builds the arguments as JSON text and parses them as a real call would be. Only quotes and
// backslashes are escaped, so {"show":1} becomes {\"show\":1}, and a snapshot with control
// characters such as newlines would need more.
JsonObject install_arguments(std::string_view snapshot, bool confirmed) {
  std::string text = std::string(R"({"snapshot":)") + '"';
  for (char c : snapshot) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  text += std::string("\",\"confirmed\":") + (confirmed ? "true" : "false") + "}";
  auto value = parse_json_value(text);
  return std::get<JsonObject>(value->data);
}

// The snapshot becomes the recovery file, so only a show document passes; the updater is asked nothing before.
TEST(UpdateInstallCommand, RefusesAnUnconfirmedCallOrASnapshotThatIsNotAShowBeforeTheUpdaterIsAsked) {
  AppState state;
  state.updater = std::shared_ptr<Updater>(open_updater(UpdaterConfig{}, "/nonexistent/updates"));
  const std::string show = R"({"version":1,"groups":[],"cues":[]})";
  struct Case {
    std::string snapshot;
    bool confirmed;
    std::string reply;
  };
  // The order of the checks shows in the replies. The first row breaks two rules and gets the
  // confirmation text, so confirmation comes before the snapshot. The last row passes both and is
  // stopped by the updater, which has no release yet.
  const Case cases[] = {
      {"not json", false, "安装需要用户明确确认"},
      {show, false, "安装需要用户明确确认"},
      {R"({"show":1})", true, "无效的 VQK LUMETRA 工程"},
      {"[]", true, "无效的 VQK LUMETRA 工程"},
      {R"({"version":2,"groups":[],"cues":[]})", true, "无效的 VQK LUMETRA 工程"},
      {R"({"version":1,"groups":[],"cues":{}})", true, "无效的 VQK LUMETRA 工程"},
      {show, true, "请先检查更新"},
  };
  for (const Case& c : cases) {
    auto reply = update_install_command(state, install_arguments(c.snapshot, c.confirmed));
    ASSERT_FALSE(reply) << c.snapshot;
    EXPECT_EQ(reply.error(), c.reply) << c.snapshot;
    // A refused call must leave the updater free, or later update operations would be turned away
    // as busy.
    EXPECT_FALSE((*state.updater->state.lock())->busy) << c.snapshot;
  }
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

// The endpoint, key and CA that the update tests name in the environment reach only the builds made for them.
TEST(ReleaseBuild, CarriesItsOwnUpdateConfigurationWhateverTheEnvironmentNames) {
  // The variables are process-wide, so they are removed again at the end to keep them from other
  // tests.
  setenv("LUMETRA_TEST_UPDATE_ENDPOINT", "https://127.0.0.1:9/updates", 1);
  setenv("LUMETRA_TEST_UPDATE_PUBLIC_KEY", "dGVzdA==", 1);
  setenv("LUMETRA_TEST_UPDATE_CA_FILE", "/tmp/ca.pem", 1);
  const UpdaterConfig config = program_updater_config();
  EXPECT_EQ(config.endpoint, LUMETRA_BUILD_UPDATE_ENDPOINT);
  EXPECT_EQ(config.publicKey, LUMETRA_BUILD_UPDATE_PUBLIC_KEY);
  EXPECT_FALSE(config.testSource);
  EXPECT_FALSE(config.testCaFile);
  EXPECT_EQ(program_version(), "1.3.7");
  unsetenv("LUMETRA_TEST_UPDATE_ENDPOINT");
  unsetenv("LUMETRA_TEST_UPDATE_PUBLIC_KEY");
  unsetenv("LUMETRA_TEST_UPDATE_CA_FILE");
}

}  // namespace
}  // namespace lumetra
