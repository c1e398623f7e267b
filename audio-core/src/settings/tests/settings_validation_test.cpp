/*
 * Checks validate_settings, which returns the message of the first step that refuses a document,
 * or nullopt for a valid one. Most tests pass a table of cases to expect_cases, which applies each
 * change to fresh defaults and compares the message literally. The tables start with one failure
 * per step, go on to two failures at once, where the order of the steps decides, and end with the
 * bounds of each section. The last tests cover concurrent calls and the helpers check_palette and
 * check_playback_keys.
 */
#include "settings/settings_validation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace lumetra {
namespace {

using Change = std::function<void(Settings&)>;

// One row of a table: change edits a default document in place, and case_name appears only in the
// output of a failed expectation.
struct Case {
  const char* case_name;
  Change change;
  const char* message;  // nullptr: the changed document is valid
};

// Returns exactly the given number of bytes. The character takes three bytes in UTF-8 and x fills
// the rest: 241 gives 80 characters and one x, 243 gives 81 characters. Limits counted in bytes
// and in characters can so be told apart.
std::string chinese_text_of_bytes(std::size_t bytes) {
  std::string text;
  while (text.size() + 3 <= bytes) text += "演";
  return text + std::string(bytes - text.size(), 'x');
}

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Starts from new defaults for each case, so no change leaks into the next one.
    Settings settings = default_settings();
    c.change(settings);
    const std::optional<std::string> failure = validate_settings(settings);
    if (c.message == nullptr) {
      EXPECT_EQ(failure, std::nullopt) << c.case_name;
    } else {
      // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. A nullopt counts
      // as a mismatch here too.
      EXPECT_EQ(failure, std::optional<std::string>(c.message)) << c.case_name;
    }
  }
}

// NaN compares false with any bound, so a check written as "below the minimum or above the
// maximum" would let it pass. The NaN cases guard against that.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The tables rest on this: as the defaults are valid, a refusal comes from the change a case
// makes.
TEST(ValidateSettings, TheDefaultsAreValid) { EXPECT_EQ(validate_settings(default_settings()), std::nullopt); }

// One failing document per step, in the order the steps run.
TEST(ValidateSettings, EachStepRefusesWithItsOwnMessage) {
  // The number in a case name is the step expected to refuse. Chords are compared after Mod is
  // resolved, once as Meta and once as Ctrl: "Mod+KeyK" and "Meta+KeyK" both become "Meta|KeyK" in
  // the first reading but differ in the second, and one clash is enough to refuse. "Ctrl+" splits
  // into "Ctrl" and an empty key, hence the message about the key. The 81 letters report the
  // length, because parse_shortcut tests that before the key name.
  expect_cases({
      {"1 volume step 0", [](Settings& s) { s.controllers.volumeStep = 0; }, "控制器音量步进或防连击时间无效"},
      {"1 volume step 21", [](Settings& s) { s.controllers.volumeStep = 21; }, "控制器音量步进或防连击时间无效"},
      {"1 debounce 79", [](Settings& s) { s.controllers.debounceMs = 79; }, "控制器音量步进或防连击时间无效"},
      {"1 debounce 1001", [](Settings& s) { s.controllers.debounceMs = 1001; }, "控制器音量步进或防连击时间无效"},
      {"3 unknown controller id", [](Settings& s) { s.controllers.bindings["launch"] = {}; }, "控制器映射无效"},
      {"3 five keys", [](Settings& s) { s.controllers.bindings["toggle"] = {"KeyA", "KeyB", "KeyC", "KeyD", "KeyE"}; },
       "控制器映射无效"},
      {"4 bad key name", [](Settings& s) { s.controllers.bindings["mute"] = {"Space", "NoSuchKey"}; },
       "快捷键按键无效"},
      {"4 bad modifier", [](Settings& s) { s.controllers.bindings["mute"] = {"Hyper+KeyA"}; }, "快捷键修饰键无效"},
      {"4 too long", [](Settings& s) { s.controllers.bindings["mute"] = {std::string(81, 'K')}; }, "快捷键过长"},
      {"4 clash with a catalog key", [](Settings& s) { s.controllers.bindings["fade"] = {"MediaPlay"}; },
       "控制器按键冲突"},
      {"4 same key twice in one action", [](Settings& s) { s.controllers.bindings["play"] = {"MediaPlay", "MediaPlay"}; },
       "控制器按键冲突"},
      {"4 same chord only where Mod is Meta",
       [](Settings& s) { s.controllers.bindings["fade"] = {"Mod+KeyK", "Meta+KeyK"}; }, "控制器按键冲突"},
      {"5 unknown shortcut id", [](Settings& s) { s.shortcuts["jump"] = "KeyJ"; }, "未知快捷操作"},
      {"5 unknown shortcut id with null", [](Settings& s) { s.shortcuts["jump"] = std::nullopt; }, "未知快捷操作"},
      {"6 bad shortcut key", [](Settings& s) { s.shortcuts["rename"] = "Ctrl+"; }, "快捷键按键无效"},
      {"6 reserved on Apple systems", [](Settings& s) { s.shortcuts["rename"] = "Mod+KeyQ"; },
       "系统保留快捷键：重命名素材，请更换组合键"},
      {"6 reserved elsewhere", [](Settings& s) { s.shortcuts["rename"] = "Meta+KeyD"; },
       "系统保留快捷键：重命名素材，请更换组合键"},
      {"6 reserved Alt+F4", [](Settings& s) { s.shortcuts["rename"] = "Alt+F4"; },
       "系统保留快捷键：重命名素材，请更换组合键"},
      {"6 conflict", [](Settings& s) { s.shortcuts["launch"] = "Space"; }, "快捷键冲突：播放 / 暂停 与 从入点重新播放"},
      {"7 project name of 241 bytes", [](Settings& s) { s.ui.projectName = chinese_text_of_bytes(241); },
       "界面设置超出有效范围"},
      {"8 fade seconds 30.5", [](Settings& s) { s.playback.fadeSeconds = 30.5f; }, "音量或淡化设置无效"},
      {"9 playback key Tab", [](Settings& s) { s.playback.playKey = "Tab"; }, "快捷键必须有效且互不重复"},
      {"10 sample rate 22050", [](Settings& s) { s.audio.sampleRate = 22050; }, "采样率或缓冲设置无效"},
      {"11 chase MTC", [](Settings& s) { s.timecode.chase = "MTC"; }, "时间码参数无效"},
      {"12 chase mtc without input", [](Settings& s) { s.timecode.chase = "mtc"; }, "跟随模式必须先选择对应输入设备"},
      {"13 LTC on the right music channel",
       [](Settings& s) {
         s.timecode.ltcOutput = true;
         // Both channels are 1 in the defaults already; the overlap counts only once ltcOutput is
         // on.
         s.timecode.ltcOutputChannel = s.audio.musicRight;
       },
       "LTC 必须独占通道。双通道声卡请将节目设为单声道 1，LTC 设为通道 2。"},
      {"14 empty output device", [](Settings& s) { s.audio.outputDevice = ""; }, "设备名称无效"},
  });
}

TEST(ValidateSettings, TwoFailuresAtOnceReportTheEarlierStep) {
  // Each document breaks at least two steps, and the expected message belongs to the earlier one.
  // Reordering the steps in validate_settings changes what the user is told and fails here.
  expect_cases({
      {"1 before everything else",
       [](Settings& s) {
         // Breaks steps 1, 3, 7 and 14 together.
         s.controllers.volumeStep = 0;
         s.controllers.bindings["nope"] = {};
         s.ui.columns = 9;
         s.audio.outputDevice = "";
       },
       "控制器音量步进或防连击时间无效"},
      {"3 before 4", [](Settings& s) {
         // MediaPlay already belongs to another action, which is a step 4 clash, yet the unknown
         // id is reported: ids are checked before keys are compared.
         s.controllers.bindings["fade"] = {"MediaPlay"};
         s.controllers.bindings["nope"] = {};
       }, "控制器映射无效"},
      {"4 before 5", [](Settings& s) {
         s.controllers.bindings["fade"] = {"MediaPlay"};
         // A null shortcut still needs a known id, so this entry would fail step 5 by itself.
         s.shortcuts["nope"] = std::nullopt;
       }, "控制器按键冲突"},
      {"6 before 7", [](Settings& s) {
         s.shortcuts["rename"] = "Alt+F4";
         s.ui.cardSize = "Medium";
       }, "系统保留快捷键：重命名素材，请更换组合键"},
      {"7 before 8", [](Settings& s) {
         s.ui.fontSize = 9;
         s.playback.volume = 2.0f;
       }, "界面设置超出有效范围"},
      {"8 before 9", [](Settings& s) {
         s.playback.volume = nan;
         s.playback.stopKey = "Tab";
       }, "音量或淡化设置无效"},
      {"9 before 10", [](Settings& s) {
         s.playback.fadeKey = "Enter";
         // Enter is the default chord of "launch". Unbinding it keeps step 6 from reporting a
         // conflict, so the document gets as far as step 9, where Enter is not an allowed playback
         // key.
         s.shortcuts["launch"] = std::nullopt;
         s.audio.bufferFrames = 96;
       }, "快捷键必须有效且互不重复"},
      {"10 before 11", [](Settings& s) {
         s.audio.bufferFrames = 4096;
         s.timecode.timeoutMs = 99;
       }, "采样率或缓冲设置无效"},
      {"11 before 12", [](Settings& s) {
         // No ltcInput is chosen, which breaks step 12, but the level of 0.9 is refused first.
         s.timecode.chase = "ltc";
         s.timecode.ltcLevel = 0.9f;
       }, "时间码参数无效"},
      {"12 before 13", [](Settings& s) {
         s.timecode.chase = "ltc";
         s.timecode.ltcOutput = true;
         // Channel 0 is the default musicLeft, so step 13 would refuse this as well.
         s.timecode.ltcOutputChannel = 0;
       }, "跟随模式必须先选择对应输入设备"},
      {"13 before 14", [](Settings& s) {
         s.timecode.ltcOutput = true;
         s.timecode.ltcOutputChannel = 0;
         // At 513 bytes the name is one over the limit of step 14. It does not matter to step 12,
         // as chase stays "off".
         s.timecode.ltcInput = std::string(513, 'd');
       }, "LTC 必须独占通道。双通道声卡请将节目设为单声道 1，LTC 设为通道 2。"},
      {"a conflict in the Apple pass wins over a chord reserved elsewhere", [](Settings& s) {
         // Meta+KeyD is listed in reserved_chords_ctrl but not in reserved_chords_meta. The pass
         // that reads Mod as Meta therefore finds two equal chords and no reserved one, and it
         // reports before the other pass runs.
         s.shortcuts["rename"] = "Meta+KeyD";
         s.shortcuts["lock"] = "Meta+KeyD";
       }, "快捷键冲突：重命名素材 与 演出锁定 / 解锁"},
  });
}

TEST(ValidateSettings, ControllerBindings) {
  // Controller keys are compared among themselves, not with shortcuts or the reserved chords, so
  // Space and Alt+F4 are accepted. KeyA and Shift+KeyA count as different chords. The last case
  // complements the Meta clash of step 4: "Mod+KeyK" and "Ctrl+KeyK" meet only where Mod is read
  // as Ctrl.
  expect_cases({
      {"an empty list frees the catalog key for another action",
       [](Settings& s) {
         // An empty list replaces the catalog keys of an action instead of falling back to them,
         // so AudioVolumeMute becomes free for "fade".
         s.controllers.bindings["mute"] = {};
         s.controllers.bindings["fade"] = {"AudioVolumeMute"};
       },
       nullptr},
      {"four keys are allowed",
       [](Settings& s) { s.controllers.bindings["fade"] = {"KeyA", "KeyB", "Shift+KeyA", "F5"}; }, nullptr},
      {"a controller may use a shortcut's key", [](Settings& s) { s.controllers.bindings["fade"] = {"Space"}; },
       nullptr},
      {"controllers may use reserved chords", [](Settings& s) { s.controllers.bindings["fade"] = {"Alt+F4"}; },
       nullptr},
      {"Mod and Ctrl clash where Mod is Ctrl",
       [](Settings& s) { s.controllers.bindings["fade"] = {"Mod+KeyK", "Ctrl+KeyK"}; }, "控制器按键冲突"},
  });
}

TEST(ValidateSettings, ShortcutsAndPlaybackKeys) {
  // The playback keys serve as the chords of play, stop and fade unless shortcuts has an entry for
  // that action. A bad playback key can thus fail in two places: "KeyP" meets the chord of pause
  // in step 6, while "F5" is a valid key name that passes step 6 and is refused in step 9.
  // "Spacebar" is no key name, so step 6 already stops it.
  expect_cases({
      {"playKey KeyP clashes with pause", [](Settings& s) { s.playback.playKey = "KeyP"; },
       "快捷键冲突：播放 / 暂停 与 暂停"},
      {"playKey Enter clashes with launch", [](Settings& s) { s.playback.playKey = "Enter"; },
       "快捷键冲突：播放 / 暂停 与 从入点重新播放"},
      {"shortcut Ctrl+KeyA clashes only where Mod is Ctrl", [](Settings& s) { s.shortcuts["rename"] = "Ctrl+KeyA"; },
       "快捷键冲突：全选当前列表 与 重命名素材"},
      {"shortcut Meta+KeyA clashes where Mod is Meta", [](Settings& s) { s.shortcuts["rename"] = "Meta+KeyA"; },
       "快捷键冲突：全选当前列表 与 重命名素材"},
      {"Mod+KeyL is reserved under neither table", [](Settings& s) {
         // Unbinds "lock" so that its own chord cannot affect the result. Mod+KeyL then resolves
         // to Meta+KeyL or Ctrl+KeyL, and neither is in the table for its reading.
         s.shortcuts["lock"] = std::nullopt;
         s.shortcuts["rename"] = "Mod+KeyL";
       }, nullptr},
      {"Meta+KeyL is reserved where Mod is Ctrl", [](Settings& s) {
         s.shortcuts["lock"] = std::nullopt;
         // Written with Meta, the chord is the same in both readings, and reserved_chords_ctrl
         // lists it. A document must pass both readings to be valid.
         s.shortcuts["rename"] = "Meta+KeyL";
       }, "系统保留快捷键：重命名素材，请更换组合键"},
      {"null play frees its playback key", [](Settings& s) {
         // Null leaves the action without a chord, so playKey does not stand in for it and cannot
         // clash with pause.
         s.shortcuts["play"] = std::nullopt;
         s.playback.playKey = "KeyP";
       }, nullptr},
      {"shortcuts win over playback keys, then equal playback keys are refused", [](Settings& s) {
         // With play and stop replaced, step 6 does not see that both playback keys are KeyD. Step
         // 9 compares the playback keys themselves and refuses the pair.
         s.shortcuts["play"] = "KeyQ";
         s.shortcuts["stop"] = "KeyW";
         s.playback.playKey = "KeyD";
         s.playback.stopKey = "KeyD";
       }, "快捷键必须有效且互不重复"},
      {"playKey F5 is a key but no playback key", [](Settings& s) { s.playback.playKey = "F5"; },
       "快捷键必须有效且互不重复"},
      {"playKey with a modifier", [](Settings& s) { s.playback.stopKey = "Shift+KeyX"; }, "快捷键必须有效且互不重复"},
      {"playKey not a key at all is reported by the shortcut check", [](Settings& s) { s.playback.playKey = "Spacebar"; },
       "快捷键按键无效"},
      {"a playback key that is no key passes the shortcut check when replaced", [](Settings& s) {
         // Step 6 looks at KeyG instead of this text, which leaves the refusal to step 9.
         s.playback.fadeKey = "Spacebar";
         s.shortcuts["fade"] = "KeyG";
       }, "快捷键必须有效且互不重复"},
      {"a replaced default key frees it", [](Settings& s) {
         // Conflicts are judged on the chords in effect, so moving pause to KeyX frees KeyP for
         // play.
         s.shortcuts["pause"] = "KeyX";
         s.playback.playKey = "KeyP";
       }, nullptr},
      {"the reserved chord of a default row is found too", [](Settings& s) { s.shortcuts["settings"] = "Mod+KeyW"; },
       "系统保留快捷键：打开设置，请更换组合键"},
  });
}

TEST(ValidateSettings, InterfaceBounds) {
  // Accepted values at the edges are 240 bytes for the name, 2 and 6 columns, font size 10 and one
  // palette entry; the defaults already hold the maximum of 12 colours. "0a696ff" has the seven
  // characters of a valid colour, so it tests the leading # and not the length. Index 11 is the
  // last palette entry, which shows that the check reaches the end of the list.
  expect_cases({
      {"name of 240 bytes", [](Settings& s) { s.ui.projectName = chinese_text_of_bytes(240); }, nullptr},
      {"name of 243 bytes", [](Settings& s) { s.ui.projectName = chinese_text_of_bytes(243); }, "界面设置超出有效范围"},
      {"empty name", [](Settings& s) { s.ui.projectName = ""; }, "界面设置超出有效范围"},
      {"upper-case accent", [](Settings& s) { s.ui.accent = "#A696FF"; }, nullptr},
      {"accent of five digits", [](Settings& s) { s.ui.accent = "#a696f"; }, "界面设置超出有效范围"},
      {"accent without #", [](Settings& s) { s.ui.accent = "0a696ff"; }, "界面设置超出有效范围"},
      {"background not hexadecimal", [](Settings& s) { s.ui.background = "#26272g"; }, "界面设置超出有效范围"},
      {"columns 1", [](Settings& s) { s.ui.columns = 1; }, "界面设置超出有效范围"},
      {"columns 7", [](Settings& s) { s.ui.columns = 7; }, "界面设置超出有效范围"},
      {"columns 2", [](Settings& s) { s.ui.columns = 2; }, nullptr},
      {"columns 6", [](Settings& s) { s.ui.columns = 6; }, nullptr},
      {"card size Medium", [](Settings& s) { s.ui.cardSize = "Medium"; }, "界面设置超出有效范围"},
      {"card size list", [](Settings& s) { s.ui.cardSize = "list"; }, nullptr},
      {"font size 19", [](Settings& s) { s.ui.fontSize = 19; }, "界面设置超出有效范围"},
      {"font size 10", [](Settings& s) { s.ui.fontSize = 10; }, nullptr},
      {"13 palette entries", [](Settings& s) { s.ui.palette.push_back("#000000"); }, "界面设置超出有效范围"},
      {"empty palette", [](Settings& s) { s.ui.palette.clear(); }, "界面设置超出有效范围"},
      {"one palette entry", [](Settings& s) { s.ui.palette = {"#000000"}; }, nullptr},
      {"bad palette entry", [](Settings& s) { s.ui.palette[11] = "#0000000"; }, "界面设置超出有效范围"},
  });
}

TEST(ValidateSettings, PlaybackNumbers) {
  // Both ends of the volume range 0 to 1 are included. std::nextafter gives the smallest float
  // above 1, so the check has no tolerance. Negative zero equals zero in a comparison and is
  // accepted.
  expect_cases({
      {"volume 1", [](Settings& s) { s.playback.volume = 1.0f; }, nullptr},
      {"volume 0", [](Settings& s) { s.playback.volume = 0.0f; }, nullptr},
      {"volume just above 1", [](Settings& s) { s.playback.volume = std::nextafter(1.0f, 2.0f); }, "音量或淡化设置无效"},
      {"volume below 0", [](Settings& s) { s.playback.volume = -0.01f; }, "音量或淡化设置无效"},
      {"volume NaN", [](Settings& s) { s.playback.volume = nan; }, "音量或淡化设置无效"},
      {"fade 30", [](Settings& s) { s.playback.fadeSeconds = 30.0f; }, nullptr},
      {"fade-in negative zero", [](Settings& s) { s.playback.defaultFadeIn = -0.0f; }, nullptr},
      {"fade-in infinite", [](Settings& s) { s.playback.defaultFadeIn = infinity; }, "音量或淡化设置无效"},
      {"fade-out NaN", [](Settings& s) { s.playback.defaultFadeOut = nan; }, "音量或淡化设置无效"},
      {"fade-out negative", [](Settings& s) { s.playback.defaultFadeOut = -1.0f; }, "音量或淡化设置无效"},
  });
}

TEST(ValidateSettings, AudioAndTimecode) {
  // Device names may have 1 to 512 bytes, or be null for no choice. An empty string is refused,
  // not treated as null.
  expect_cases({
      {"every allowed rate and buffer", [](Settings& s) {
         // The buffer must be one of a set of sizes, not just lie within a range: 64 and 2048
         // pass, while 96 between them does not.
         s.audio.sampleRate = 192000;
         s.audio.bufferFrames = 2048;
       }, nullptr},
      {"buffer 64", [](Settings& s) { s.audio.bufferFrames = 64; }, nullptr},
      {"buffer 96", [](Settings& s) { s.audio.bufferFrames = 96; }, "采样率或缓冲设置无效"},
      {"buffer 32", [](Settings& s) { s.audio.bufferFrames = 32; }, "采样率或缓冲设置无效"},
      {"buffer 0", [](Settings& s) { s.audio.bufferFrames = 0; }, "采样率或缓冲设置无效"},
      {"offset one below a day at 29.97", [](Settings& s) {
         s.timecode.rate = kRate2997Drop;
         // A drop-frame day has 144 blocks of ten minutes with 17982 frames each, 2589408 in
         // total. The offset must stay below that, so this is the largest one allowed.
         s.timecode.offsetFrames = 2589407;
       }, nullptr},
      {"offset of a whole day at 29.97", [](Settings& s) {
         s.timecode.rate = kRate2997Drop;
         s.timecode.offsetFrames = 2589408;
       }, "时间码参数无效"},
      {"the same offset at 30", [](Settings& s) {
         s.timecode.rate = kRate30;
         // At 30 frames a day has 30 * 86400 = 2592000 frames, so the offset refused above fits.
         s.timecode.offsetFrames = 2589408;
       }, nullptr},
      {"offset of a day at 24", [](Settings& s) {
         s.timecode.rate = kRate24;
         // Exactly one day, 24 * 86400, and therefore one too many.
         s.timecode.offsetFrames = 2073600;
       }, "时间码参数无效"},
      {"rate index outside the four rates", [](Settings& s) { s.timecode.rate = 5; }, "时间码参数无效"},
      {"level at its bounds", [](Settings& s) {
         // As a float, 0.8 is slightly above the double 0.8, so a comparison with a double limit
         // would refuse this value.
         s.timecode.ltcLevel = 0.8f;
         s.timecode.ltcThreshold = 0.001f;
       }, nullptr},
      {"level 0.009", [](Settings& s) { s.timecode.ltcLevel = 0.009f; }, "时间码参数无效"},
      {"threshold 0.51", [](Settings& s) { s.timecode.ltcThreshold = 0.51f; }, "时间码参数无效"},
      {"threshold NaN", [](Settings& s) { s.timecode.ltcThreshold = nan; }, "时间码参数无效"},
      {"timeout 5001", [](Settings& s) { s.timecode.timeoutMs = 5001; }, "时间码参数无效"},
      {"chase ltc with input", [](Settings& s) {
         s.timecode.chase = "ltc";
         s.timecode.ltcInput = "system";
       }, nullptr},
      {"chase mtc with only an LTC input", [](Settings& s) {
         s.timecode.chase = "mtc";
         // The input has to match the chase mode; an LTC input does not satisfy "mtc".
         s.timecode.ltcInput = "system";
       }, "跟随模式必须先选择对应输入设备"},
      {"LTC on a music channel while off", [](Settings& s) { s.timecode.ltcOutputChannel = 0; }, nullptr},
      {"LTC on the left music channel", [](Settings& s) {
         s.timecode.ltcOutput = true;
         s.timecode.ltcOutputChannel = 0;
       }, "LTC 必须独占通道。双通道声卡请将节目设为单声道 1，LTC 设为通道 2。"},
      {"LTC beside a mono programme", [](Settings& s) {
         // Puts both music channels on 0, which leaves the default LTC channel 1 to itself.
         s.audio.musicRight = 0;
         s.timecode.ltcOutput = true;
       }, nullptr},
      {"device name of 512 bytes", [](Settings& s) { s.timecode.mtcOutput = std::string(512, 'm'); }, nullptr},
      {"device name of 513 bytes", [](Settings& s) { s.audio.outputDevice = std::string(513, 'o'); }, "设备名称无效"},
      {"empty MTC input", [](Settings& s) { s.timecode.mtcInput = ""; }, "设备名称无效"},
  });
}

TEST(ValidateSettings, ConcurrentFirstCallsBothSeeTheWholeCatalog) {
  Settings conflicting = default_settings();
  // The clash needs the last row, so a thread that saw a partly filled catalog would miss it and
  // return nullopt.
  conflicting.shortcuts["refreshDevices"] = "Mod+KeyR";  // the last row clashes with "clearPlayed"
  // Each thread writes its own element, and both are joined before the results are read, so no
  // lock is needed.
  std::optional<std::string> results[2];
  std::thread first([&] { results[0] = validate_settings(conflicting); });
  std::thread second([&] { results[1] = validate_settings(conflicting); });
  first.join();
  second.join();
  for (const auto& result : results) EXPECT_EQ(result, "快捷键冲突：清除已播标记 与 重新检测设备");
}

TEST(CheckPalette, AcceptsOnlyHashAndSixHexadecimalDigits) {
  // True means valid here. An empty list passes this helper, although validate_settings refuses an
  // empty palette.
  EXPECT_TRUE(check_palette({}));
  EXPECT_TRUE(check_palette({"#09afAF", "#ffffff"}));
  EXPECT_FALSE(check_palette({"#09afAF", "#fffff"}));
  EXPECT_FALSE(check_palette({"#09afAG"}));
  EXPECT_FALSE(check_palette({"##09afA"}));
}

TEST(CheckPlaybackKeys, ReportsWhenAnyOfTheThreeIsNotAllowed) {
  // The opposite sense to check_palette: true means that a key is refused. Enter is a key name but
  // no playback key, and lower-case letters, modifiers and empty texts are refused too.
  EXPECT_FALSE(check_playback_keys("Space", "KeyZ", "Digit9"));
  EXPECT_FALSE(check_playback_keys("ArrowUp", "ArrowDown", "ArrowLeft"));
  EXPECT_FALSE(check_playback_keys("ArrowRight", "KeyA", "Digit0"));
  EXPECT_TRUE(check_playback_keys("Space", "KeyS", "Enter"));
  EXPECT_TRUE(check_playback_keys("Keya", "KeyS", "KeyF"));
  EXPECT_TRUE(check_playback_keys("Space", "Mod+KeyS", "KeyF"));
  EXPECT_TRUE(check_playback_keys("Space", "KeyS", ""));
}

}  // namespace
}  // namespace lumetra
