/*
 * Checks parse_settings on JSON text from two sides: documents that must become a Settings value,
 * and documents that must be refused with an exact message, line and column. Many inputs start as
 * the default settings printed compactly, from which `section` cuts one section and `with_member`
 * swaps one value, so a test differs from a good document in a known place. One table of refusals
 * holds whole documents with written-out columns; the other holds single members whose column is
 * computed. The last two tests sweep over the default text, cutting it at each length and
 * overwriting each byte.
 */
#include "settings/parse_settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "settings/settings_json.hpp"

namespace lumetra {
namespace {

// The four required sections of the defaults, compact, for building small documents.
std::string section(std::string_view name) {
  auto compact = settings_to_json(default_settings());
  // Including the quotes and the colon keeps `ui` from matching inside another key. An absent name
  // leaves `start` at npos, and the substr below then throws.
  auto start = compact.find("\"" + std::string(name) + "\":");
  auto end = start;
  int depth = 0;
  // Counts braces so that a nested object, such as `bindings` inside `controllers`, does not end
  // the cut early. For `"a":{"b":{}}` the depth goes 1, 2, 1, 0, and `end` stays on the last
  // brace, hence the `+ 1` below.
  for (end = compact.find('{', start); end < compact.size(); ++end) {
    if (compact[end] == '{') ++depth;
    if (compact[end] == '}' && --depth == 0) break;
  }
  return compact.substr(start, end + 1 - start);
}

std::string required_sections() {
  return section("ui") + "," + section("playback") + "," + section("audio") + "," +
         section("timecode");
}

// End of the compact value that starts at `start` (the defaults hold no brackets in strings).
std::size_t value_end(const std::string& compact, std::size_t start) {
  // A string ends at the next quote, which holds as long as no default string contains an escaped
  // quote. Numbers, booleans and null end just before the `,`, `}` or `]` that follows them.
  if (compact[start] == '"') return compact.find('"', start + 1) + 1;
  if (compact[start] != '{' && compact[start] != '[') return compact.find_first_of(",}]", start);
  int depth = 0;
  for (std::size_t i = start;; ++i) {
    if (compact[i] == '{' || compact[i] == '[') ++depth;
    if ((compact[i] == '}' || compact[i] == ']') && --depth == 0) return i + 1;
  }
}

// The default document with one member's value text replaced.
std::string with_member(std::string_view key, std::string_view value) {
  auto compact = settings_to_json(default_settings());
  // The 3 covers two quotes and a colon: `"volume":` is 6 + 3 = 9 bytes, so `start` is the first
  // byte of the value. If two sections share a key, the earlier one changes. The new text goes in
  // unchecked, so it may be broken JSON.
  auto start = compact.find("\"" + std::string(key) + "\":") + key.size() + 3;
  return compact.substr(0, start) + std::string(value) + compact.substr(value_end(compact, start));
}

TEST(ParseSettings, ReadsTheDefaultsInEveryForm) {
  Settings defaults = default_settings();
  // Structs may also be written as arrays of their fields in declaration order, while `shortcuts`
  // and `bindings` stay objects because their keys are free. `"F25"` in the last array is the
  // rate, and the palette is the last of the 11 `ui` elements.
  std::string arrays =
      "[[false,false,true,5,180,{}],{},"
      "[\"我的现场演出\",\"#a696ff\",\"#26272c\",5,\"medium\",12,true,true,false,false,"
      "[\"#ff426d\",\"#ff6b35\",\"#ffa62b\",\"#f2d82c\",\"#a3e635\",\"#26df9b\",\"#18d5ca\","
      "\"#20bfff\",\"#4f8cff\",\"#8c65ff\",\"#c755ff\",\"#f044bb\"]],"
      "[0.75,2,0,0,true,true,\"Space\",\"KeyS\",\"KeyF\"],[null,null,null,0,1],"
      "[\"F25\",0,true,false,null,null,null,0,false,1,0.2,0.02,500,\"off\"]]";
  const std::string texts[] = {
      settings_file_text(defaults),
      settings_to_json(defaults),
      "{" + section("timecode") + "," + section("audio") + "," + section("playback") + "," +
          section("ui") + ",\"shortcuts\":{}," + section("controllers") + "}",
      "{" + required_sections() + "}",
      arrays,
      settings_file_text(defaults) + "\n\n  \t\r\n",
  };
  for (const auto& text : texts) {
    auto parsed = parse_settings(text);
    ASSERT_TRUE(parsed.has_value()) << text << "\n" << parsed.error();
    EXPECT_EQ(*parsed, defaults) << text;
  }
}

TEST(ParseSettings, FillsOnlyAbsentMembersAndReadsNullAsNoValue) {
  // Setting a non-default value first makes the exact text to erase known. The comma goes with it,
  // which needs `cardSize` not to be the last member of its object. The result must be the default
  // again, not `small`.
  auto no_card_size = with_member("cardSize", "\"small\"");
  auto start = no_card_size.find("\"cardSize\":\"small\",");
  no_card_size.erase(start, std::string_view("\"cardSize\":\"small\",").size());
  auto parsed = parse_settings(no_card_size);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->ui.cardSize, "medium");

  auto audio =
      parse_settings("{" + section("ui") + "," + section("playback") +
                     ",\"audio\":{\"musicLeft\":0,\"musicRight\":1}," + section("timecode") + "}");
  ASSERT_TRUE(audio.has_value()) << audio.error();
  EXPECT_EQ(audio->audio.outputDevice, std::nullopt);

  auto device = parse_settings(with_member("outputDevice", "\"Speakers\""));
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->audio.outputDevice, "Speakers");
}

TEST(ParseSettings, ReadsValuesByTheirFieldTypes) {
  auto volume = parse_settings(with_member("volume", "1"));
  ASSERT_TRUE(volume.has_value());
  EXPECT_EQ(volume->playback.volume, 1.0f);
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, so it reads as infinity
  // without an error. A number beyond the double range, such as 1e400 in the table below, is
  // refused instead.
  auto huge = parse_settings(with_member("volume", "1e39"));
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(std::isinf(huge->playback.volume));
  auto chase = parse_settings(with_member("chase", "\"MTC\""));
  ASSERT_TRUE(chase.has_value());
  EXPECT_EQ(chase->timecode.chase, "MTC");

  // A rate is a bare name, or an object with that name as its one key and null as its value. The
  // stored number is the position in F24, F25, F2997, F30 counted from 0, so `F2997` gives 2.
  const std::pair<std::string, TimecodeRate> rates[] = {
      {"\"F2997\"", 2}, {"{\"F30\":null}", 3}, {" { \"F24\" : null } ", 0}};
  for (const auto& [text, rate] : rates) {
    auto parsed = parse_settings(with_member("rate", text));
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    EXPECT_EQ(parsed->timecode.rate, rate) << text;
  }

  // In a map with free keys a repeated key is allowed and the later value wins: `play` is first
  // `KeyP`, then null, and ends as nullopt. A repeated struct field is refused as a duplicate. The
  // empty string is a valid key.
  auto shortcuts = parse_settings(
      with_member("shortcuts", R"({"stop":"KeyX","play":"KeyP","play":null,"":"KeyA"})"));
  ASSERT_TRUE(shortcuts.has_value()) << shortcuts.error();
  ShortcutOverrides expected{{"", "KeyA"}, {"play", std::nullopt}, {"stop", "KeyX"}};
  EXPECT_EQ(shortcuts->shortcuts, expected);

  auto bindings = parse_settings(
      with_member("bindings", R"({"volumeUp":["KeyU"],"next":[],"fade":["KeyF","KeyG"]})"));
  ASSERT_TRUE(bindings.has_value()) << bindings.error();
  // Iteration must follow key order, not the text, where `volumeUp` comes first. The empty list of
  // `next` is kept as an entry.
  std::vector<std::string> keys;
  for (const auto& [key, list] : bindings->controllers.bindings) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"fade", "next", "volumeUp"}));
  EXPECT_EQ(bindings->controllers.bindings["fade"], (std::vector<std::string>{"KeyF", "KeyG"}));

  auto escaped = parse_settings(with_member("projectName", R"("caf\u00e9")"));
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->ui.projectName, "café");
  // `substr(4)` drops the four bytes `"ui"`, and the replacement spells the i as an escape. Keys
  // therefore have to be compared after decoding.
  auto key_escape =
      parse_settings("{\"u\\u0069\"" + section("ui").substr(4) + "," + section("playback") + "," +
                     section("audio") + "," + section("timecode") + "}");
  EXPECT_TRUE(key_escape.has_value()) << key_escape.error();
}

struct Refusal {
  std::string text;
  std::string error;
};

class RefusedSettingsText : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedSettingsText, GivesTheReadersMessageWithLineAndColumn) {
  auto parsed = parse_settings(GetParam().text);
  ASSERT_FALSE(parsed.has_value()) << GetParam().text;
  EXPECT_EQ(parsed.error(), GetParam().error) << GetParam().text;
}

const std::string document_fields =
    "one of `controllers`, `shortcuts`, `ui`, `playback`, `audio`, `timecode`";
const std::string rate_names = "one of `F24`, `F25`, `F2997`, `F30`";

// Column of the end of the first occurrence of `needle` in `text` (single-line texts).
std::string at_end_of(const std::string& text, const std::string& needle) {
  // A zero-based offset plus the length is the one-based column of the needle's last byte: 3 bytes
  // at offset 6 end in column 9.
  return " at line 1 column " + std::to_string(text.find(needle) + needle.size());
}

// An unexpected byte is reported at its own column, and a missing field at the closing brace of
// its object: in `{"ui":{},}` that brace is byte 8, and its error comes before the one for the
// stray comma. Whitespace after an unknown key is skipped first, so `{"UI" :1}` gives 6, not 5. A
// short array names the first required index not filled: `[]` says 2 because the first two
// sections have defaults, and four `ui` elements say 5 because index 4 is optional.
INSTANTIATE_TEST_SUITE_P(
    Documents, RefusedSettingsText,
    testing::Values(
        Refusal{"", "EOF while parsing a value at line 1 column 0"},
        Refusal{"\n", "EOF while parsing a value at line 2 column 0"},
        Refusal{"\xEF\xBB\xBF"
                "{}",
                "expected value at line 1 column 1"},
        Refusal{"{}", "missing field `ui` at line 1 column 2"},
        Refusal{"[]",
                "invalid length 2, expected struct Settings with 6 elements at line 1 column 2"},
        Refusal{"{\"foo\":1}",
                "unknown field `foo`, expected " + document_fields + " at line 1 column 6"},
        Refusal{"{\"UI\" :1}",
                "unknown field `UI`, expected " + document_fields + " at line 1 column 6"},
        Refusal{"{\"shortcuts\":{},\"shortcuts\":{}}",
                "duplicate field `shortcuts` at line 1 column 27"},
        Refusal{"{\"ui\":5}",
                "invalid type: integer `5`, expected struct UiSettings at line 1 column 7"},
        Refusal{"{\"ui\":[1,2,3,4]}",
                "invalid type: integer `1`, expected a string at line 1 column 8"},
        Refusal{"{\"ui\":\"x\"}",
                "invalid type: string \"x\", expected struct UiSettings at line 1 column 9"},
        Refusal{"{\"controllers\":null}",
                "invalid type: null, expected struct ControllerSettings at line 1 column 19"},
        Refusal{"{\"shortcuts\":[]}", "invalid type: sequence, expected a map at line 1 column 13"},
        Refusal{"{\"shortcuts\":{\"play\":5}}",
                "invalid type: integer `5`, expected a string at line 1 column 22"},
        Refusal{"{\"shortcuts\":{,}}", "key must be a string at line 1 column 15"},
        Refusal{"{\"ui\":{\"projectName\":\"a\tb\"}}",
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                "column 24"},
        Refusal{"{\"ui\":{\"projectName\":\"\\udc00\"}}",
                "lone leading surrogate in hex escape at line 1 column 28"},
        Refusal{"{\"ui\":{\"projectName\":\"x\",\"palette\":[],\"columns\":5}}",
                "missing field `accent` at line 1 column 50"},
        Refusal{"{\"audio\":[null,null,null,0,1,2]}", "trailing characters at line 1 column 30"},
        Refusal{"{\"audio\":[null,null,null,0,1,]}", "trailing comma at line 1 column 30"},
        Refusal{"{\"audio\":[null,null,null,0,1 2]}", "trailing characters at line 1 column 30"},
        Refusal{
            "{\"audio\":[null,null,null,0]}",
            "invalid length 4, expected struct AudioSettings with 5 elements at line 1 column 27"},
        Refusal{"{\"audio\":[0,1]}",
                "invalid type: integer `0`, expected a string at line 1 column 11"},
        Refusal{
            "{\"ui\":[\"n\",\"#a696ff\",\"#26272c\",5]}",
            "invalid length 5, expected struct UiSettings with 11 elements at line 1 column 33"},
        Refusal{"{\"ui\":{},}", "missing field `projectName` at line 1 column 8"},
        Refusal{"{\"ui\":{\"columns\":5,}}", "trailing comma at line 1 column 20"},
        Refusal{"{\"ui\":{\"columns\" 5}}", "expected `:` at line 1 column 18"},
        Refusal{"{\"ui\":{\"columns\":5 \"x\"}}", "expected `,` or `}` at line 1 column 20"},
        Refusal{"{\"ui\":{", "EOF while parsing an object at line 1 column 7"},
        Refusal{"{\"ui\":{\"palette\":[\"#000000\"",
                "EOF while parsing a list at line 1 column 27"},
        Refusal{"{\"ui\":{\"palette\":[\"#000000\" 1", "expected `,` or `]` at line 1 column 29"},
        Refusal{"{\"ui\":{\"palette\":[\"#000000\",7]}}",
                "invalid type: integer `7`, expected a string at line 1 column 29"},
        Refusal{"{\"ui\":{\"palette\":{}}}",
                "invalid type: map, expected a sequence at line 1 column 17"},
        Refusal{"{\"ui\":{\"compact\":tru}}", "expected ident at line 1 column 21"},
        Refusal{"{\"ui\":{\"compact\":nul", "EOF while parsing a value at line 1 column 20"},
        Refusal{"{\"ui\":{\"compact\":x}}", "expected value at line 1 column 18"},
        Refusal{"{\"ui\":{\"columns\":05}}", "invalid number at line 1 column 19"},
        Refusal{"{\"playback\":{\"volume\":1e400}}", "number out of range at line 1 column 27"},
        Refusal{"{\"ui\":[\n\"我的现场演出\",\"#a696ff\" x",
                "expected `,` or `]` at line 2 column 32"},
        Refusal{"{\"ui\":{\"projectName\":\"\xFF\"}}",
                "invalid unicode code point at line 1 column 23"}));

struct MemberRefusal {
  std::string key;
  std::string value;
  std::string message;
};

class RefusedMember : public testing::TestWithParam<MemberRefusal> {};

TEST_P(RefusedMember, IsNamedJustAfterTheValue) {
  const auto& c = GetParam();
  auto text = with_member(c.key, c.value);
  auto parsed = parse_settings(text);
  ASSERT_FALSE(parsed.has_value()) << text;
  // The expected column is that of the value's last byte. with_member replaced the first match of
  // the key, so the search here lands on the same place.
  auto needle = "\"" + c.key + "\":" + c.value;
  EXPECT_EQ(parsed.error(), c.message + at_end_of(text, needle));
}

// Type and range faults have different texts: `5.0` is floating point although it is whole, while
// `256` is an integer too large for u8. `-0` and 18446744073709551616, one past the largest u64,
// are read as floating point and so fail on type. The two rate rows that begin with `{` leave the
// object open, so that the value text ends exactly where the fault is reported.
INSTANTIATE_TEST_SUITE_P(
    Members, RefusedMember,
    testing::Values(
        MemberRefusal{"volumeStep", "5.0", "invalid type: floating point `5.0`, expected u8"},
        MemberRefusal{"volumeStep", "256", "invalid value: integer `256`, expected u8"},
        MemberRefusal{"volumeStep", "-1", "invalid value: integer `-1`, expected u8"},
        MemberRefusal{"volumeStep", "-0", "invalid type: floating point `-0.0`, expected u8"},
        MemberRefusal{"volumeStep", "\"5\"", "invalid type: string \"5\", expected u8"},
        MemberRefusal{"debounceMs", "18446744073709551616",
                      "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        MemberRefusal{"musicLeft", "65536", "invalid value: integer `65536`, expected u16"},
        MemberRefusal{"sampleRate", "4294967296",
                      "invalid value: integer `4294967296`, expected u32"},
        MemberRefusal{"sampleRate", "-1", "invalid value: integer `-1`, expected u32"},
        MemberRefusal{"enabled", "0", "invalid type: integer `0`, expected a boolean"},
        MemberRefusal{"volume", "\"loud\"", "invalid type: string \"loud\", expected f32"},
        MemberRefusal{"cardSize", "null", "invalid type: null, expected a string"},
        MemberRefusal{"outputDevice", "true", "invalid type: boolean `true`, expected a string"},
        MemberRefusal{"rate", "\"f25\"", "unknown variant `f25`, expected " + rate_names},
        MemberRefusal{"rate", "{\"F31\"", "unknown variant `F31`, expected " + rate_names},
        MemberRefusal{"rate", "{\"F30\":1", "invalid type: integer `1`, expected unit"}));

TEST(ParseSettings, RefusesRateFormsThatAreNotANameWithTheSyntaxError) {
  struct Case {
    std::string value;
    std::string message;
    std::size_t column_after;  // bytes of `value` up to and including the faulty byte
  };
  // For the object with two names the fault is the comma at byte 12: brace 1, `"F25"` 5, colon 1,
  // `null` 4, comma 1. The first pair is accepted, and then a closing brace has to follow.
  const Case cases[] = {
      {"25", "expected value", 1},
      {"null", "expected value", 1},
      {"[\"F25\"]", "expected value", 1},
      {"{}", "expected value", 2},
      {"{\"F25\":null,\"F24\":null}", "expected value", 12},
      {"{5:null}", "key must be a string", 2},
  };
  for (const auto& c : cases) {
    auto text = with_member("rate", c.value);
    auto parsed = parse_settings(text);
    ASSERT_FALSE(parsed.has_value()) << c.value;
    auto column = text.find("\"rate\":") + 7 + c.column_after;
    EXPECT_EQ(parsed.error(), c.message + " at line 1 column " + std::to_string(column)) << c.value;
  }
}

TEST(ParseSettings, CountsColumnsInBytesFromTheLineStart) {
  auto text = settings_file_text(default_settings());
  // Points just behind the closing quote, so the x lands between the value and its comma. The six
  // characters take 3 bytes each, which explains the 12 between byte 41 and character 29.
  auto at = text.find("\"我的现场演出\"") + std::string_view("\"我的现场演出\"").size();
  text.insert(at, " x");
  auto parsed = parse_settings(text);
  ASSERT_FALSE(parsed.has_value());
  // Line 12 is `    "projectName": "我的现场演出" x,`: the x is byte 41, character 29.
  EXPECT_EQ(parsed.error(), "expected `,` or `}` at line 12 column 41");
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

std::string end_position(std::string_view text) {
  auto newline = text.rfind('\n');
  auto line = std::count(text.begin(), text.end(), '\n') + 1;
  auto column = newline == std::string_view::npos ? text.size() : text.size() - newline - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

TEST(ParseSettings, EveryTruncationOfTheFileEndsInAnEndOfInputErrorAtTheEnd) {
  auto text = settings_file_text(default_settings());
  // Runs from the empty text to one byte short of the whole. The file text has to end in its
  // closing brace: with a newline behind it, the longest prefix would already be a complete
  // document.
  for (std::size_t size = 0; size < text.size(); ++size) {
    // The view looks into the full buffer, so a reader that ignored the size would find the
    // remaining text and not report the end.
    std::string_view prefix(text.data(), size);
    // Cutting a multi-byte character leaves a string that ends inside that character.
    auto parsed = parse_settings(prefix);
    ASSERT_FALSE(parsed.has_value()) << size;
    EXPECT_TRUE(parsed.error().starts_with("EOF while parsing ")) << size << ": " << parsed.error();
    EXPECT_TRUE(parsed.error().ends_with(end_position(prefix))) << size << ": " << parsed.error();
  }
}

TEST(ParseSettings, AnyOneByteChangeReadsOrFailsWithAPosition) {
  auto text = settings_to_json(default_settings());
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (char replacement : {'\0', '"', '{', ']', ',', '9', '\xC3', ' '}) {
      auto changed = text;
      changed[i] = replacement;
      auto parsed = parse_settings(changed);
      if (!parsed) {
        EXPECT_NE(parsed.error().find(" at line 1 column "), std::string::npos) << parsed.error();
      }
    }
  }
}

}  // namespace
}  // namespace lumetra
