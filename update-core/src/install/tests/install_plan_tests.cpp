/*
 * Pins the text rules of an update with literal inputs: the JSON of the install plan, a
 * transaction's folder name and token, the refusal during a show, and the reading of the health
 * flag and the health plan. The tests share no state and set up no folder or process, so they can
 * run in any order. Messages are compared word for word, so a reworded one has to be changed here
 * too.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "install/health_check.hpp"
#include "install/install_plan.hpp"
#include "install/show_protection.hpp"

namespace lumetra {
namespace {

TEST(InstallPlan, FileTextHasEveryMemberInByteOrderPrettyWithoutFinalLineFeed) {
  // The transaction value carries quotes and a backslash to exercise escaping; publisher is
  // nullopt and publisherThumbprint is empty, so null and "" must stay distinct.
  InstallPlan plan{.configDir = "/home/op/.local/share/com.lumetra.player",
                   .dataDir = "/home/op/.cache/com.lumetra.player",
                   .installDir = "/home/op/.cache/lumetra",
                   .installer = "/home/op/.local/share/com.lumetra.player/updates/downloads/ab.run",
                   .parentPid = 4242,
                   .productName = std::string(kProductName),
                   .publisher = std::nullopt,
                   .publisherThumbprint = "",
                   .roamingDir = "/home/op/.local/share/com.lumetra.player",
                   .sha256 = "ab",
                   .testMode = false,
                   .token = "1766000000-4242",
                   .transaction = "/tx/\"quoted\"\\back",
                   .version = "1.4.0"};
  EXPECT_EQ(install_plan_text(plan),
            "{\n"
            "  \"configDir\": \"/home/op/.local/share/com.lumetra.player\",\n"
            "  \"dataDir\": \"/home/op/.cache/com.lumetra.player\",\n"
            "  \"installDir\": \"/home/op/.cache/lumetra\",\n"
            "  \"installer\": \"/home/op/.local/share/com.lumetra.player/updates/downloads/ab.run\",\n"
            "  \"parentPid\": 4242,\n"
            "  \"productName\": \"VQK LUMETRA\",\n"
            "  \"publisher\": null,\n"
            "  \"publisherThumbprint\": \"\",\n"
            "  \"roamingDir\": \"/home/op/.local/share/com.lumetra.player\",\n"
            "  \"sha256\": \"ab\",\n"
            "  \"testMode\": false,\n"
            "  \"token\": \"1766000000-4242\",\n"
            "  \"transaction\": \"/tx/\\\"quoted\\\"\\\\back\",\n"
            "  \"version\": \"1.4.0\"\n"
            "}");
}

// Name and token undo each other: 1766000000 and 77 give transaction-1766000000-77, and cutting
// the prefix leaves 1766000000-77. A bare prefix gives an empty token, not a failure.
TEST(InstallPlan, TokenIsTheTextAfterTheFirstTransactionPrefix) {
  EXPECT_EQ(transaction_folder_name(1766000000, 77), "transaction-1766000000-77");
  EXPECT_EQ(transaction_token("transaction-1766000000-77"), "1766000000-77");
  EXPECT_EQ(transaction_token("transaction-"), "");
}

TEST(ShowProtection, AnyOneConditionRefusesWithTheSameText) {
  EXPECT_TRUE(check_show_protection(false, false, false, false, false));
  for (int which = 0; which < 5; ++which) {
    std::array<bool, 5> c{};
    // One condition is set per round and the other four stay false, so a condition the check
    // ignored would fail under its own index.
    c[which] = true;
    auto refused = check_show_protection(c[0], c[1], c[2], c[3], c[4]);
    ASSERT_FALSE(refused) << which;
    EXPECT_EQ(refused.error(), "演出保护：请停止播放、等待音频命令完成并关闭外部追码，再确认升级");
  }
}

TEST(HealthToken, FirstFlagCountsAndTheTokenIsOnlyDigitsAndHyphens) {
  // An empty error means the call must succeed; token is then the expected value, where nullopt
  // says that the flag is absent, which is no failure.
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> token;
    std::string error;
  };
  // One digit past the limit: the table accepts 80 sevens and refuses 81.
  const std::string digits81(81, '7');
  // An empty value after the flag is accepted as an empty token, while a flag with nothing after
  // it fails.
  const std::vector<Case> cases = {
      {{"lumetra"}, std::nullopt, ""},
      {{"lumetra", "--vqk-update-health", "1766-42"}, "1766-42", ""},
      {{"lumetra", "--vqk-update-health", "1-2", "--vqk-update-health", "x"}, "1-2", ""},
      {{"lumetra", "--vqk-update-health", ""}, "", ""},
      {{"lumetra", "--vqk-update-health"}, std::nullopt, "缺少升级健康标记"},
      {{"lumetra", "--vqk-update-health", digits81}, std::nullopt, "升级健康标记无效"},
      {{"lumetra", "--vqk-update-health", std::string(80, '7')}, std::string(80, '7'), ""},
      {{"lumetra", "--vqk-update-health", "12a"}, std::nullopt, "升级健康标记无效"},
      {{"lumetra", "--vqk-update-health", "1 2"}, std::nullopt, "升级健康标记无效"},
      {{"lumetra", "--vqk-update-health", "../1"}, std::nullopt, "升级健康标记无效"},
  };
  for (const Case& c : cases) {
    auto token = health_token(c.arguments);
    if (!c.error.empty()) {
      ASSERT_FALSE(token) << c.arguments.back();
      EXPECT_EQ(token.error(), c.error);
      continue;
    }
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token, c.token);
  }
}

TEST(HealthPlan, OnlyTheRunningVersionAsTextIsAccepted) {
  EXPECT_TRUE(check_health_plan(R"({"token":"1-2","version":"1.3.7"})", "1.3.7"));
  // A number, another version, a missing version and an array instead of an object are refused
  // with one message.
  for (const char* plan : {R"({"version":1.3})", R"({"version":"1.3.6"})", R"({"token":"1"})", R"(["1.3.7"])"}) {
    auto refused = check_health_plan(plan, "1.3.7");
    ASSERT_FALSE(refused) << plan;
    EXPECT_EQ(refused.error(), "升级版本健康校验不符");
  }
  EXPECT_FALSE(check_health_plan("{\"version\":", "1.3.7"));
}

}  // namespace
}  // namespace lumetra
