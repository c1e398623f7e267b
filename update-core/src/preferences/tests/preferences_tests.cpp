/*
 * Pins down how the update preferences record is filled, written and read. A record goes out
 * through preferences_file_text (indented) or write_preferences on a JsonWriter (compact), and
 * comes back through read_update_preferences, which takes an object or an array. Two tables mark
 * the line between text that is completed with defaults and text that is refused.
 */
#include "preferences/preferences.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace lumetra {
namespace {

TEST(Preferences, DefaultsCarryANewInstallationIdentifierOfTimeAndProcess) {
  const Preferences defaults = default_update_preferences();
  EXPECT_EQ(defaults.channel, "stable");
  EXPECT_TRUE(defaults.automatic);
  EXPECT_EQ(defaults.deferredUntil, 0u);
  EXPECT_TRUE(defaults.highest.empty());
  // Ten or more digits, a dash, then a number, neither with a leading zero; a count of seconds
  // since 1970 has had ten digits since 2001.
  EXPECT_TRUE(std::regex_match(defaults.installation, std::regex("[1-9][0-9]{9,}-[1-9][0-9]*")))
      << defaults.installation;
  EXPECT_TRUE(defaults.installation.ends_with("-" + std::to_string(::getpid())));
}

TEST(Preferences, TheFileFormIsPrettyWithSortedChannelsAndNoFinalLineFeed) {
  // stable is given before beta but expected after it, so the order in the text cannot come from
  // the order of entry.
  Preferences preferences{"beta", false, 1700086400, "1700000000-1234", {{"stable", 9}, {"beta", 12}}};
  EXPECT_EQ(preferences_file_text(preferences),
            "{\n"
            "  \"channel\": \"beta\",\n"
            "  \"automatic\": false,\n"
            "  \"deferredUntil\": 1700086400,\n"
            "  \"installation\": \"1700000000-1234\",\n"
            "  \"highest\": {\n"
            "    \"beta\": 12,\n"
            "    \"stable\": 9\n"
            "  }\n"
            "}");
  preferences.highest.clear();
  EXPECT_NE(preferences_file_text(preferences).find("\"highest\": {}\n}"), std::string::npos);

  JsonWriter compact;
  write_preferences(compact, preferences);
  EXPECT_EQ(compact.out,
            R"({"channel":"beta","automatic":false,"deferredUntil":1700086400,"installation":"1700000000-1234","highest":{}})");
}

TEST(Preferences, ReadsBackWhatItWrites) {
  // 18446744073709551615 is 2^64 - 1, the largest uint64; a reader that went through double would
  // round it.
  const Preferences written{"beta", false, 18446744073709551615u, "1-2", {{"beta", 3}, {"stable", 18446744073709551615u}}};
  const auto read = read_update_preferences(preferences_file_text(written));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, written);
}

TEST(Preferences, FillsMissingValuesSkipsUnknownKeysAndReadsTheArrayForm) {
  struct Case {
    const char* text;
    std::string channel;
    bool automatic;
    std::uint64_t deferred;
    std::map<std::string, std::uint64_t> highest;
  };
  // Array values are taken by position, so 77 is deferredUntil. A channel repeated inside highest
  // keeps its last value, 4, while a repeated top-level key is refused in the next test.
  const Case cases[] = {
      {R"({"channel":"beta"})", "beta", true, 0, {}},
      {R"({"future":{"deep":[1,2,{"x":null}]},"automatic":false})", "stable", false, 0, {}},
      {R"({"highest":{"beta":1,"beta":4}})", "stable", true, 0, {{"beta", 4}}},
      {R"( ["beta", false, 77] )", "beta", false, 77, {}},
      {R"([])", "stable", true, 0, {}},
      {R"({"channel":"Nightly"})", "Nightly", true, 0, {}},
  };
  for (const Case& c : cases) {
    const auto read = read_update_preferences(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(read->channel, c.channel) << c.text;
    EXPECT_EQ(read->automatic, c.automatic) << c.text;
    EXPECT_EQ(read->deferredUntil, c.deferred) << c.text;
    EXPECT_EQ(read->highest, c.highest) << c.text;
    EXPECT_FALSE(read->installation.empty()) << "a missing installation gets a new one: " << c.text;
  }
  const auto kept = read_update_preferences(R"(["stable",true,0,"1700000000-1234",{}])");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->installation, "1700000000-1234");
}

TEST(Preferences, RefusesTextThatIsNotTheRecord) {
  // The brackets balance, so this is well-formed JSON and its depth must cause the refusal, even
  // under an unknown key.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  // 18446744073709551616 is one more than a uint64 can hold.
  const std::string cases[] = {
      "",
      "not json",
      "\"stable\"",
      "null",
      R"({"channel":"beta","channel":"stable"})",
      R"({"channel":null})",
      R"({"automatic":"yes"})",
      R"({"deferredUntil":-1})",
      R"({"deferredUntil":1.5})",
      R"({"deferredUntil":18446744073709551616})",
      R"({"highest":{"beta":-2}})",
      R"({"highest":[1]})",
      R"({"installation":7})",
      R"({"channel":"beta"} x)",
      R"(["beta",true,0,"1-2",{},"sixth"])",
      R"({"channel":"beta")",
      "{\"skip\":" + deep + "}",
  };
  for (const std::string& text : cases) EXPECT_FALSE(read_update_preferences(text)) << text;
}

}  // namespace
}  // namespace lumetra
