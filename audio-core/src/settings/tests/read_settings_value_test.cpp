/*
 * Checks read_settings_value, which builds Settings from an already parsed JsonValue tree, so its
 * errors carry no line or column. `defaults_value` parses the printed defaults and hands the
 * object tree to an edit, in which `section`, `set` and `drop_member` change it in place;
 * `value_of` makes trees from small literals. The tests compare the result with the defaults, or
 * the error with its full text. The last one goes through `read_arg` to see the same error as a
 * command argument.
 */
#include "settings/read_settings_value.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "json/command_args.hpp"
#include "json/json_cursor.hpp"
#include "settings/settings_json.hpp"

namespace lumetra {
namespace {

// The parsed value of the defaults' compact text with `edit` applied to its object tree.
template <class Edit>
JsonValue defaults_value(Edit edit) {
  // Parsing again on each call gives the edit its own tree, so cases cannot affect one another.
  auto value = parse_json_value(settings_to_json(default_settings()));
  EXPECT_TRUE(value.has_value());
  edit(std::get<JsonObject>(value->data));
  return *value;
}

JsonValue value_of(std::string_view text) {
  auto value = parse_json_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  // After a failed parse a default JsonValue is returned, so the test goes on and reports the text
  // instead of dereferencing an empty result.
  return value ? *value : JsonValue{};
}

// Returns a reference into the tree, so edits made through it change the document itself. An
// absent section throws, because there is nothing to refer to.
JsonObject& section(JsonObject& document, std::string_view name) {
  for (auto& member : document) {
    if (member.key == name) return std::get<JsonObject>(member.value.data);
  }
  throw std::logic_error("no section");
}

void set(JsonObject& object, std::string_view key, std::string_view text) {
  for (auto& member : object) {
    if (member.key == key) {
      member.value = value_of(text);
      return;
    }
  }
  // The new member is appended last whatever its key, so make_json_object rebuilds the object
  // afterwards. Members can move in the process, so references into this object must be taken
  // again.
  object.push_back({std::string(key), value_of(text)});
  object = make_json_object(std::move(object));
}

void drop_member(JsonObject& object, std::string_view key) {
  // An absent key leaves the object unchanged, so a misspelt name would quietly test the full
  // defaults.
  std::erase_if(object, [&](const JsonMember& m) { return m.key == key; });
}

TEST(ReadSettingsValue, ReadsTheDocumentAsObjectOrArray) {
  auto object = defaults_value([](JsonObject&) {});
  ASSERT_TRUE(read_settings_value(object).has_value());
  EXPECT_EQ(*read_settings_value(object), default_settings());

  // The object's members are in key order; the array wants declaration order.
  JsonArray ordered;
  for (const char* name : {"controllers", "shortcuts", "ui", "playback", "audio", "timecode"}) {
    ordered.push_back(*find_member(std::get<JsonObject>(object.data), name));
  }
  auto from_array = read_settings_value(JsonValue{ordered});
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(*from_array, default_settings());

  // Drops members that have defaults and uses the alternative spellings: an integer for the float
  // `volume`, an object for the rate, null for `sampleRate`. An absent `outputDevice` and a null
  // `sampleRate` both end as nullopt.
  auto sparse = defaults_value([](JsonObject& d) {
    drop_member(d, "controllers");
    drop_member(d, "shortcuts");
    drop_member(section(d, "ui"), "cardSize");
    drop_member(section(d, "audio"), "outputDevice");
    set(section(d, "ui"), "columns", "3");
    set(section(d, "playback"), "volume", "1");
    set(section(d, "timecode"), "rate", R"({"F25":null})");
    set(section(d, "audio"), "sampleRate", "null");
  });
  auto read = read_settings_value(sparse);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->controllers, ControllerSettings{});
  EXPECT_TRUE(read->shortcuts.empty());
  EXPECT_EQ(read->ui.cardSize, "medium");
  EXPECT_EQ(read->ui.columns, 3);
  EXPECT_EQ(read->playback.volume, 1.0f);
  EXPECT_EQ(read->timecode.rate, 1);
  EXPECT_EQ(read->audio.outputDevice, std::nullopt);
  EXPECT_EQ(read->audio.sampleRate, std::nullopt);
}

struct Refusal {
  const char* what;
  JsonValue value;
  std::string error;
};

const std::string playback_fields =
    "one of `volume`, `fadeSeconds`, `defaultFadeIn`, `defaultFadeOut`, `restoreShow`, "
    "`autosave`, `playKey`, `stopKey`, `fadeKey`";
const std::string rate_names = "one of `F24`, `F25`, `F2997`, `F30`";

TEST(ReadSettingsValue, RefusesWithTheReadersTextsAndNoPosition) {
  auto tweak = [](auto edit) { return defaults_value(edit); };
  // Members are read in the order the object stores them, which is key order: with `audio` and
  // `ui` both wrong, `audio` is reported although `ui` is declared first. Rates fail with other
  // texts than in the text reader: `25` gives `expected string or map`, and an object with two
  // names is refused as a whole. In an array a bad element is reported before a wrong length, as
  // `[null,{},[]]` shows.
  const Refusal cases[] = {
      {"empty object", value_of("{}"), "missing field `ui`"},
      {"only ui", value_of(R"({"ui":{}})"), "missing field `projectName`"},
      {"ui without playback and audio", tweak([](JsonObject& d) {
         // With both sections gone the error names `playback`, the earlier one in declaration
         // order, although `audio` comes first by key.
         drop_member(d, "playback");
         drop_member(d, "audio");
       }),
       "missing field `playback`"},
      {"controllers null", tweak([](JsonObject& d) { set(d, "controllers", "null"); }),
       "invalid type: null, expected struct ControllerSettings"},
      {"document a number", value_of("5"), "invalid type: integer `5`, expected struct Settings"},
      {"shortcuts an array", tweak([](JsonObject& d) { set(d, "shortcuts", "[]"); }),
       "invalid type: sequence, expected a map"},
      {"shortcut a number", tweak([](JsonObject& d) { set(d, "shortcuts", R"({"play":1})"); }),
       "invalid type: integer `1`, expected a string"},
      {"binding not a list", tweak([](JsonObject& d) {
         set(section(d, "controllers"), "bindings", R"({"next":"KeyN"})");
       }),
       "invalid type: string \"KeyN\", expected a sequence"},
      {"binding element a number",
       tweak([](JsonObject& d) { set(section(d, "controllers"), "bindings", R"({"next":[1]})"); }),
       "invalid type: integer `1`, expected a string"},
      {"columns 5.0", tweak([](JsonObject& d) { set(section(d, "ui"), "columns", "5.0"); }),
       "invalid type: floating point `5.0`, expected u8"},
      {"columns 256", tweak([](JsonObject& d) { set(section(d, "ui"), "columns", "256"); }),
       "invalid value: integer `256`, expected u8"},
      {"sampleRate -1", tweak([](JsonObject& d) { set(section(d, "audio"), "sampleRate", "-1"); }),
       "invalid value: integer `-1`, expected u32"},
      {"palette element a number",
       tweak([](JsonObject& d) { set(section(d, "ui"), "palette", R"(["#000000",12])"); }),
       "invalid type: integer `12`, expected a string"},
      {"cardSize null", tweak([](JsonObject& d) { set(section(d, "ui"), "cardSize", "null"); }),
       "invalid type: null, expected a string"},
      {"unknown playback key",
       tweak([](JsonObject& d) { set(section(d, "playback"), "loud", "true"); }),
       "unknown field `loud`, expected " + playback_fields},
      {"rate F29", tweak([](JsonObject& d) { set(section(d, "timecode"), "rate", "\"F29\""); }),
       "unknown variant `F29`, expected " + rate_names},
      {"rate object with value 1",
       tweak([](JsonObject& d) { set(section(d, "timecode"), "rate", R"({"F25":1})"); }),
       "invalid type: integer `1`, expected unit"},
      {"rate object naming no rate",
       tweak([](JsonObject& d) { set(section(d, "timecode"), "rate", R"({"f25":null})"); }),
       "unknown variant `f25`, expected " + rate_names},
      {"rate object with two members", tweak([](JsonObject& d) {
         set(section(d, "timecode"), "rate", R"({"F25":null,"F30":null})");
       }),
       "invalid value: map, expected map with a single key"},
      {"rate a number", tweak([](JsonObject& d) { set(section(d, "timecode"), "rate", "25"); }),
       "invalid type: integer `25`, expected string or map"},
      {"audio and ui both faulty", tweak([](JsonObject& d) {
         set(section(d, "ui"), "columns", "-1");
         set(section(d, "audio"), "musicLeft", "true");
       }),
       "invalid type: boolean `true`, expected u16"},
      {"a fault inside a section before an absent section", tweak([](JsonObject& d) {
         // `ui` is missing, yet the fault in `audio` wins, because absent sections are looked for
         // after the present ones have been read.
         drop_member(d, "ui");
         set(section(d, "audio"), "musicLeft", "1.5");
       }),
       "invalid type: floating point `1.5`, expected u16"},
      {"three sections", value_of("[null,{},[]]"),
       "invalid type: null, expected struct ControllerSettings"},
      {"audio array of four", tweak([](JsonObject& d) { set(d, "audio", "[null,null,null,0]"); }),
       "invalid length 4, expected struct AudioSettings with 5 elements"},
      {"audio array of six",
       tweak([](JsonObject& d) { set(d, "audio", "[null,null,null,0,1,1]"); }),
       "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto read = read_settings_value(c.value);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
  }
}

TEST(ReadSettingsValue, CountsArrayElementsAgainstTheSixSections) {
  auto object = defaults_value([](JsonObject&) {});
  JsonArray sections;
  for (const char* name : {"controllers", "shortcuts", "ui", "playback", "audio", "timecode"}) {
    sections.push_back(*find_member(std::get<JsonObject>(object.data), name));
  }
  JsonArray seven = sections;
  seven.push_back(JsonValue{});
  EXPECT_EQ(read_settings_value(JsonValue{seven}).error(),
            "invalid length 7, expected fewer elements in array");
  // These three elements are good, and the length given is the index of the next required section,
  // 3 for `playback`. The empty array below gives 2, not 0, because `controllers` and `shortcuts`
  // have defaults and `ui` at index 2 does not.
  JsonArray three(sections.begin(), sections.begin() + 3);
  EXPECT_EQ(read_settings_value(JsonValue{three}).error(),
            "invalid length 3, expected struct Settings with 6 elements");
  EXPECT_EQ(read_settings_value(JsonValue{JsonArray{}}).error(),
            "invalid length 2, expected struct Settings with 6 elements");
}

TEST(ReadSettingsValue, AsTheApplySettingsArgumentWrapsItsError) {
  // The outer object plays the command's arguments and holds `{}` under `settings`, so the inner
  // reader fails on `ui`. `read_arg` puts the argument and command names in front and leaves the
  // inner text as it is.
  auto args = std::get<JsonObject>(value_of(R"({"settings":{}})").data);
  EXPECT_EQ(read_arg(args, "apply_settings", "settings", read_settings_value).error(),
            "invalid args `settings` for command `apply_settings`: missing field `ui`");
}

}  // namespace
}  // namespace lumetra
