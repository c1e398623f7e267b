/*
 * Pins the exact text written for a Settings document, in the indented form of settings_file_text
 * and the compact form of settings_to_json. The defaults are compared with the literal below and
 * with a fixture under ui/tests, so a change to the defaults or the layout has to reach both.
 * Changed documents are passed through Python's json module as a second writer, and the compact
 * text is read back with parse_settings.
 */
#include "settings/settings_json.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/parse_settings.hpp"

namespace lumetra {
namespace {

// The settings file of the default document, byte for byte (no line break after the last "}").
constexpr std::string_view default_file_text = R"({
  "controllers": {
    "enabled": false,
    "backgroundMedia": false,
    "trackChangePlay": true,
    "volumeStep": 5,
    "debounceMs": 180,
    "bindings": {}
  },
  "shortcuts": {},
  "ui": {
    "projectName": "我的现场演出",
    "accent": "#a696ff",
    "background": "#26272c",
    "columns": 5,
    "cardSize": "medium",
    "fontSize": 12,
    "showWaveform": true,
    "showRemaining": true,
    "compact": false,
    "cardLaunch": false,
    "palette": [
      "#ff426d",
      "#ff6b35",
      "#ffa62b",
      "#f2d82c",
      "#a3e635",
      "#26df9b",
      "#18d5ca",
      "#20bfff",
      "#4f8cff",
      "#8c65ff",
      "#c755ff",
      "#f044bb"
    ]
  },
  "playback": {
    "volume": 0.75,
    "fadeSeconds": 2.0,
    "defaultFadeIn": 0.0,
    "defaultFadeOut": 0.0,
    "restoreShow": true,
    "autosave": true,
    "playKey": "Space",
    "stopKey": "KeyS",
    "fadeKey": "KeyF"
  },
  "audio": {
    "outputDevice": null,
    "sampleRate": null,
    "bufferFrames": null,
    "musicLeft": 0,
    "musicRight": 1
  },
  "timecode": {
    "rate": "F25",
    "offsetFrames": 0,
    "relativeToIn": true,
    "autoConnect": false,
    "mtcInput": null,
    "mtcOutput": null,
    "ltcInput": null,
    "ltcInputChannel": 0,
    "ltcOutput": false,
    "ltcOutputChannel": 1,
    "ltcLevel": 0.2,
    "ltcThreshold": 0.02,
    "timeoutMs": 500,
    "chase": "off"
  }
})";

// Binary mode keeps line breaks as stored, which a byte comparison needs. A file that cannot be
// opened gives an empty string, not an error.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Climbs from tests through settings, src and audio-core to the root, so moving this source file
// to another depth changes the number of ".." steps.
std::filesystem::path repository_root() {
  return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "..";
}

// Runs a fixed program and returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  // Without a pipe the result is empty, and the caller's comparison fails on that.
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  pclose(pipe);
  return out;
}

TEST(SettingsFileText, OfTheDefaultsIsTheFixedText) {
  EXPECT_EQ(settings_file_text(default_settings()), default_file_text);
}

TEST(SettingsFileText, OfTheDefaultsEqualsThePagesCommittedFixture) {
  auto fixture = repository_root() / "ui" / "tests" / "fixtures" / "default-settings.json";
  // Checked before reading, because read_whole would turn an absent fixture into a puzzling
  // comparison with empty text.
  ASSERT_TRUE(std::filesystem::exists(fixture)) << fixture;
  EXPECT_EQ(settings_file_text(default_settings()), read_whole(fixture));
}

TEST(SettingsFileText, MatchesAnIndependentTwoSpaceWriter) {
  Settings settings = default_settings();
  // Python keeps members in the order it reads them, so this test covers indentation, escapes,
  // nulls and empty or filled lists, but not key order.
  settings.shortcuts = {{"stop", std::nullopt}, {"play", "Ctrl+KeyP"}};
  settings.controllers.bindings = {
      {"volumeUp", {"ArrowUp"}}, {"volumeDown", {}}, {"fade", {"KeyF", "Shift+KeyF"}}};
  settings.ui.projectName = "Show \"night\" \\ 夜/场";
  settings.playback.volume = 0.1f;
  settings.audio.outputDevice = "扬声器 (Realtek)";
  settings.audio.sampleRate = 48000;
  settings.timecode.ltcThreshold = 0.001f;
  for (const Settings& document : {default_settings(), settings}) {
    // A name of this process's own: several test runs may share the temporary folder.
    auto path = std::filesystem::path(testing::TempDir()) /
                ("independent-writer-" + std::to_string(getpid()) + ".json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before python3 opens it.
    std::ofstream(path, std::ios::binary) << settings_file_text(document);
    auto python = run(
        "python3 -c 'import json,sys; "
        "sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding=\"utf-8\")), indent=2, "
        "ensure_ascii=False))' " +
        path.string());
    std::filesystem::remove(path);
    EXPECT_EQ(python, settings_file_text(document));
  }
}

TEST(SettingsFileText, OrdersMapKeysAndEscapesOnlyWhatJsonNeeds) {
  Settings settings = default_settings();
  // Inserted out of order on purpose; the text must list fade, play, stop, volumeDown, volumeUp.
  settings.controllers.bindings = {
      {"volumeUp", {}}, {"stop", {}}, {"volumeDown", {}}, {"play", {}}, {"fade", {}}};
  // The literal is split because "\x01b" would be read as one hexadecimal escape, swallowing the
  // letter b.
  settings.ui.projectName =
      "a\x01"
      "b\t我";
  // Kept apart from the Python comparison, since Python writes this number as 1e-07 while the
  // expected text is 1e-7.
  settings.playback.volume = 1e-7f;
  auto text = settings_file_text(settings);
  // The closing quote in the pattern keeps "play" from matching "playback" or "playKey".
  auto fade = text.find("\"fade\""), play = text.find("\"play\""), stop = text.find("\"stop\"");
  auto down = text.find("\"volumeDown\""), up = text.find("\"volumeUp\"");
  EXPECT_TRUE(fade < play && play < stop && stop < down && down < up) << text;
  EXPECT_NE(text.find("\"projectName\": \"a\\u0001b\\t我\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"volume\": 1e-7,"), std::string::npos) << text;
}

TEST(SettingsToJson, IsTheCompactFormOfTheSameMembers) {
  auto compact = settings_to_json(default_settings());
  EXPECT_TRUE(compact.starts_with(R"({"controllers":{"enabled":false,"backgroundMedia":false,)"))
      << compact;
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_NE(compact.find(R"("shortcuts":{},"ui":{"projectName":"我的现场演出",)"),
            std::string::npos);
  EXPECT_TRUE(compact.ends_with(R"("timeoutMs":500,"chase":"off"}})")) << compact;
  // Reading the text back and comparing whole documents covers the members between the checked
  // beginning and end.
  auto back = parse_settings(compact);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, default_settings());
}

TEST(WriteTimecodeRate, WritesTheNameAndF24OutsideTheFour) {
  // Indexes 0 to 3 have names of their own; 4, the first past them, and 255 both fall back to F24.
  const std::pair<TimecodeRate, const char*> cases[] = {
      {0, R"({"rate":"F24"})"}, {1, R"({"rate":"F25"})"}, {2, R"({"rate":"F2997"})"},
      {3, R"({"rate":"F30"})"}, {4, R"({"rate":"F24"})"}, {255, R"({"rate":"F24"})"}};
  for (auto [rate, text] : cases) {
    JsonWriter writer;
    // write_timecode_rate adds just the "rate" member, so the test supplies the braces around it.
    begin_object(writer);
    write_timecode_rate(writer, rate);
    end_object(writer);
    EXPECT_EQ(writer.out, text);
  }
}

}  // namespace
}  // namespace lumetra
