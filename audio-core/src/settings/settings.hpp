#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "timecode/rate_table.hpp"

namespace lumetra {

/// A timecode frame rate held as its index (kRate24, kRate25, kRate2997Drop, kRate30), written as
/// its name ("F24", "F25", "F2997", "F30").
using TimecodeRate = std::uint8_t;

// Every field name doubles as its JSON key, and fields are declared in the order they are written.

/// Controller switches and key bindings.
struct ControllerSettings {
  bool enabled = false;
  bool backgroundMedia = false;
  bool trackChangePlay = true;
  std::uint8_t volumeStep = 5;
  std::uint64_t debounceMs = 180;
  /// Controller action id → keys replacing the catalog keys; an empty list means no keys.
  std::map<std::string, std::vector<std::string>> bindings;

  bool operator==(const ControllerSettings&) const = default;
};

/// Shortcut action id → replacing key-combination text, or null for "no key".
using ShortcutOverrides = std::map<std::string, std::optional<std::string>>;

/// The look of the workbench.
struct UiSettings {
  std::string projectName = "我的现场演出";
  std::string accent = "#a696ff";
  std::string background = "#26272c";
  std::uint8_t columns = 5;
  std::string cardSize = "medium";
  std::uint8_t fontSize = 12;
  bool showWaveform = true;
  bool showRemaining = true;
  bool compact = false;
  bool cardLaunch = false;
  std::vector<std::string> palette = {"#ff426d", "#ff6b35", "#ffa62b", "#f2d82c",
                                      "#a3e635", "#26df9b", "#18d5ca", "#20bfff",
                                      "#4f8cff", "#8c65ff", "#c755ff", "#f044bb"};

  bool operator==(const UiSettings&) const = default;
};

/// Playback preferences.
struct PlaybackSettings {
  float volume = 0.75f;
  float fadeSeconds = 2.0f;
  float defaultFadeIn = 0.0f;
  float defaultFadeOut = 0.0f;
  bool restoreShow = true;
  bool autosave = true;
  std::string playKey = "Space";
  std::string stopKey = "KeyS";
  std::string fadeKey = "KeyF";

  bool operator==(const PlaybackSettings&) const = default;
};

/// The audio output; null members mean the system's or device's default.
struct AudioSettings {
  std::optional<std::string> outputDevice;
  std::optional<std::uint32_t> sampleRate;
  std::optional<std::uint32_t> bufferFrames;
  std::uint16_t musicLeft = 0;
  std::uint16_t musicRight = 1;

  bool operator==(const AudioSettings&) const = default;
};

/// The timecode set-up.
struct TimecodeSettings {
  TimecodeRate rate = kRate25;
  std::uint64_t offsetFrames = 0;
  bool relativeToIn = true;
  bool autoConnect = false;
  std::optional<std::string> mtcInput;
  std::optional<std::string> mtcOutput;
  std::optional<std::string> ltcInput;
  std::uint16_t ltcInputChannel = 0;
  bool ltcOutput = false;
  std::uint16_t ltcOutputChannel = 1;
  float ltcLevel = 0.2f;
  float ltcThreshold = 0.02f;
  std::uint64_t timeoutMs = 500;
  /// Any text; validation accepts only "off", "mtc" and "ltc".
  std::string chase = "off";

  bool operator==(const TimecodeSettings&) const = default;
};

/// The operator's whole settings document: a plain value, always copied whole.
struct Settings {
  ControllerSettings controllers;
  ShortcutOverrides shortcuts;
  UiSettings ui;
  PlaybackSettings playback;
  AudioSettings audio;
  TimecodeSettings timecode;

  bool operator==(const Settings&) const = default;
};

/// The default document: every section at its defaults, empty maps, null devices, rate F25.
Settings default_settings();

}  // namespace lumetra
