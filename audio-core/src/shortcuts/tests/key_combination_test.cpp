/*
 * Tests the parser for key-combination texts, the key-name check and the reserved chord lists.
 * Tables of inputs run through parse_shortcut with "Mod" read both as Ctrl and as Meta, and the
 * results are compared with exact canonical texts or exact error messages. Those canonical texts
 * are what makes two spellings of one chord comparable.
 */
#include "shortcuts/key_combination.hpp"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

// One accepted text with its canonical form for each reading of "Mod"; the two differ only where
// the text contains "Mod".
struct Canonical {
  std::string text;
  const char* as_ctrl;
  const char* as_meta;
};

// Modifiers come out as Alt, Ctrl, Meta, Shift whatever their input order, and a text without
// modifiers keeps the leading "|". "Mod" may stand beside the modifier it resolves to:
// "Mod+Ctrl+KeyA" gives "Ctrl|KeyA" when Mod is Ctrl, but "Ctrl+Meta|KeyA" when it is Meta.
TEST(ParseShortcut, ValidTextsAndTheirCanonicalFormsUnderBothReadingsOfMod) {
  const Canonical cases[] = {
      {"Mod+Shift+KeyS", "Ctrl+Shift|KeyS", "Meta+Shift|KeyS"},
      {"Shift+Mod+KeyS", "Ctrl+Shift|KeyS", "Meta+Shift|KeyS"},
      {"Ctrl+Alt+Delete", "Alt+Ctrl|Delete", "Alt+Ctrl|Delete"},
      {"Mod+Ctrl+KeyA", "Ctrl|KeyA", "Ctrl+Meta|KeyA"},
      {"Mod+Meta+KeyA", "Ctrl+Meta|KeyA", "Meta|KeyA"},
      {"Space", "|Space", "|Space"},
      {"KeyA", "|KeyA", "|KeyA"},
      {"Digit0", "|Digit0", "|Digit0"},
      {"Meta+KeyL", "Meta|KeyL", "Meta|KeyL"},
      {"Mod+KeyL", "Ctrl|KeyL", "Meta|KeyL"},
      {"Alt+Shift+KeyA", "Alt+Shift|KeyA", "Alt+Shift|KeyA"},
      {"Shift+Alt+KeyA", "Alt+Shift|KeyA", "Alt+Shift|KeyA"},
      {"Shift+Meta+Ctrl+Alt+F12", "Alt+Ctrl+Meta+Shift|F12", "Alt+Ctrl+Meta+Shift|F12"},
      {"F1", "|F1", "|F1"},
      {"F24", "|F24", "|F24"},
      {"Numpad9", "|Numpad9", "|Numpad9"},
      {"NumpadEnter", "|NumpadEnter", "|NumpadEnter"},
      {"Alt+NumpadSubtract", "Alt|NumpadSubtract", "Alt|NumpadSubtract"},
      {"MediaPlayPause", "|MediaPlayPause", "|MediaPlayPause"},
      {"IntlYen", "|IntlYen", "|IntlYen"},
      {"Ctrl+Alt+Shift+Meta+Mod+MediaTrackPrevious", "Alt+Ctrl+Meta+Shift|MediaTrackPrevious",
       "Alt+Ctrl+Meta+Shift|MediaTrackPrevious"},
  };
  for (const Canonical& c : cases) {
    const auto ctrl = parse_shortcut(c.text, false);
    const auto meta = parse_shortcut(c.text, true);
    // Both results must hold a value before they are dereferenced below.
    ASSERT_TRUE(ctrl && meta) << c.text;
    EXPECT_EQ(*ctrl, c.as_ctrl) << c.text;
    EXPECT_EQ(*meta, c.as_meta) << c.text;
  }
}

struct Refused {
  std::string text;
  const char* message;
};

// The key is what follows the last "+", so "KeyA+" fails on an empty key while "Mod++KeyA" fails
// on an empty modifier. A modifier written twice is refused. The long cases sit on the byte limit:
// "Ctrl+" plus 76 letters is 81 bytes, and 27 characters of 3 bytes each are also 81, although
// they are far fewer than 80 characters.
TEST(ParseShortcut, InvalidTextsGiveTheFirstFailuresMessage) {
  const Refused cases[] = {
      {"", "快捷键按键无效"},
      {"Mod+", "快捷键按键无效"},
      {"KeyA+", "快捷键按键无效"},
      {"Mod++KeyA", "快捷键修饰键无效"},
      {"+KeyA", "快捷键修饰键无效"},
      {"ctrl+KeyA", "快捷键修饰键无效"},
      {"Control+KeyA", "快捷键修饰键无效"},
      {"Shift+Shift+KeyA", "快捷键修饰键无效"},
      {"Mod+Shift+Mod+KeyA", "快捷键修饰键无效"},
      {"KeyA+KeyB", "快捷键修饰键无效"},
      {" Ctrl+KeyA", "快捷键修饰键无效"},
      {"Ctrl+keya", "快捷键按键无效"},
      {"Ctrl+KeyAB", "快捷键按键无效"},
      {"Ctrl+Key1", "快捷键按键无效"},
      {"Ctrl+KeyA ", "快捷键按键无效"},
      {"Digit", "快捷键按键无效"},
      {"Digit10", "快捷键按键无效"},
      {"F0", "快捷键按键无效"},
      {"F25", "快捷键按键无效"},
      {"F01", "快捷键按键无效"},
      {"F", "快捷键按键无效"},
      {"F-1", "快捷键按键无效"},
      {"F100", "快捷键按键无效"},
      {"Numpad10", "快捷键按键无效"},
      {"NumpadPlus", "快捷键按键无效"},
      {"Numpad", "快捷键按键无效"},
      {"space", "快捷键按键无效"},
      {"Shift", "快捷键按键无效"},
      {"ctrl+keya", "快捷键按键无效"},  // key checked before modifiers
      // The length is tested on bytes before anything else; 80 bytes are allowed.
      {std::string(80, 'x'), "快捷键按键无效"},
      {std::string(81, 'x'), "快捷键过长"},
      {"Ctrl+" + std::string(76, 'k'), "快捷键过长"},
      {[] { std::string s; for (int i = 0; i < 27; ++i) s += "键"; return s; }(), "快捷键过长"},
  };
  for (const Refused& c : cases) {
    // The reading of "Mod" must not change which failure is reported.
    for (const bool mod_is_meta : {false, true}) {
      const auto parsed = parse_shortcut(c.text, mod_is_meta);
      ASSERT_FALSE(parsed) << '"' << c.text << '"';
      EXPECT_EQ(parsed.error(), c.message) << '"' << c.text << '"';
    }
  }
}

TEST(IsKeyName, AcceptsEveryFamilyAndCountsOneHundredThirteenNames) {
  // Each accepted name adds 1: 26 letters, 10 digits, 24 function keys, 10 keypad digits, 6 keypad
  // operators and 37 named keys make 113, so one refused name breaks the sum.
  int count = 0;
  for (char c = 'A'; c <= 'Z'; ++c) count += is_key_name(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c) count += is_key_name(std::string("Digit") + c);
  for (int n = 1; n <= 24; ++n) count += is_key_name("F" + std::to_string(n));
  for (char c = '0'; c <= '9'; ++c) count += is_key_name(std::string("Numpad") + c);
  for (const char* name : {"NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal",
                           "NumpadEnter"}) {
    count += is_key_name(name);
  }
  for (std::string_view name : named_key_codes) count += is_key_name(name);
  EXPECT_EQ(count, 113);
}

// Other tests dereference the parsed chords without checking them, so an entry that fails to parse
// has to show up here.
TEST(ReservedChords, EveryEntryParsesUnderItsOwnPlatformReading) {
  for (std::string_view chord : reserved_chords_ctrl) EXPECT_TRUE(parse_shortcut(chord, false)) << chord;
  for (std::string_view chord : reserved_chords_meta) EXPECT_TRUE(parse_shortcut(chord, true)) << chord;
}

}  // namespace
}  // namespace lumetra
