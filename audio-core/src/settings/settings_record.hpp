/*
 * Ties each field of a settings record to one index, counted from 0 in declaration order. That
 * index selects the name in the RecordShape, the member that `read` fills and the answer of
 * `settle_absent` when the input held no value for it. `settle_absent` returns true once it has
 * given the field its default, and false when the field has none. Moving or inserting a field
 * therefore means changing the shape's names, the `read` cases and the absent rules together, as
 * well as the order used by the JSON writer.
 */
#pragma once

// The field layout of each settings record, written once for both readers (text and value).
// `Reader` supplies one `read` per field type, `read_rate` for the timecode rate and
// `read_record` for a nested section; each returns std::expected<void, std::string>.

#include <cstddef>

#include "settings/settings.hpp"
#include "settings/settings_fields.hpp"

namespace lumetra::settings_record {

// Left without a definition, so using a record that has no specialization fails to compile.
template <class Record>
struct Traits;

template <>
struct Traits<Settings> {
  static const RecordShape& shape() { return settings_shape; }
  template <class Reader>
  static auto read(Reader& r, Settings& s, std::size_t index) {
    // Every branch must return the same type, since `auto` deduces one result for the whole
    // switch; a Reader whose `read` and `read_record` return different types will not compile
    // here.
    switch (index) {
      case 0: return r.read_record(s.controllers);
      // The shortcuts are a map with free keys, not a record with a shape, so they go through
      // plain `read`.
      case 1: return r.read(s.shortcuts);
      case 2: return r.read_record(s.ui);
      case 3: return r.read_record(s.playback);
      case 4: return r.read_record(s.audio);
      // Index 5. The default branch also takes larger values without complaint, so the caller must
      // pass only indexes below the number of fields. The same holds for the other records.
      default: return r.read_record(s.timecode);
    }
  }
  // `controllers` and `shortcuts` may be left out in either form.
  static bool settle_absent(Settings& s, std::size_t index, bool /*object_form*/) {
    // The member is overwritten, not left alone, so nothing that `s` held before the read can pass
    // for input.
    if (index == 0) s.controllers = ControllerSettings{};
    if (index == 1) s.shortcuts.clear();
    // True for 0 and 1 only: a document without `ui`, `playback`, `audio` or `timecode` gets no
    // default from here.
    return index <= 1;
  }
};

template <>
struct Traits<ControllerSettings> {
  static const RecordShape& shape() { return controller_settings_shape; }
  template <class Reader>
  static auto read(Reader& r, ControllerSettings& c, std::size_t index) {
    switch (index) {
      case 0: return r.read(c.enabled);
      case 1: return r.read(c.backgroundMedia);
      case 2: return r.read(c.trackChangePlay);
      case 3: return r.read(c.volumeStep);
      case 4: return r.read(c.debounceMs);
      default: return r.read(c.bindings);
    }
  }
  // The section as a whole may be missing, but once it is present none of its fields has a
  // default: `controllers` holding only `enabled` still lacks the other five.
  static bool settle_absent(ControllerSettings&, std::size_t, bool) { return false; }
};

template <>
struct Traits<UiSettings> {
  static const RecordShape& shape() { return ui_settings_shape; }
  template <class Reader>
  static auto read(Reader& r, UiSettings& u, std::size_t index) {
    switch (index) {
      case 0: return r.read(u.projectName);
      case 1: return r.read(u.accent);
      case 2: return r.read(u.background);
      case 3: return r.read(u.columns);
      case 4: return r.read(u.cardSize);
      case 5: return r.read(u.fontSize);
      case 6: return r.read(u.showWaveform);
      case 7: return r.read(u.showRemaining);
      case 8: return r.read(u.compact);
      case 9: return r.read(u.cardLaunch);
      default: return r.read(u.palette);
    }
  }
  // Only `cardSize` has a reader default, in either form.
  static bool settle_absent(UiSettings& u, std::size_t index, bool /*object_form*/) {
    // Index 4 is `cardSize` in the switch above; the two numbers must stay the same field.
    if (index != 4) return false;
    u.cardSize = default_card_size();
    return true;
  }
};

template <>
struct Traits<PlaybackSettings> {
  static const RecordShape& shape() { return playback_settings_shape; }
  template <class Reader>
  static auto read(Reader& r, PlaybackSettings& p, std::size_t index) {
    switch (index) {
      case 0: return r.read(p.volume);
      case 1: return r.read(p.fadeSeconds);
      case 2: return r.read(p.defaultFadeIn);
      case 3: return r.read(p.defaultFadeOut);
      case 4: return r.read(p.restoreShow);
      case 5: return r.read(p.autosave);
      case 6: return r.read(p.playKey);
      case 7: return r.read(p.stopKey);
      default: return r.read(p.fadeKey);
    }
  }
  // No field of this record has a default, so a new one added here would make older files without
  // it unreadable unless it gets a rule.
  static bool settle_absent(PlaybackSettings&, std::size_t, bool) { return false; }
};

template <>
struct Traits<AudioSettings> {
  static const RecordShape& shape() { return audio_settings_shape; }
  template <class Reader>
  static auto read(Reader& r, AudioSettings& a, std::size_t index) {
    switch (index) {
      case 0: return r.read(a.outputDevice);
      case 1: return r.read(a.sampleRate);
      case 2: return r.read(a.bufferFrames);
      case 3: return r.read(a.musicLeft);
      default: return r.read(a.musicRight);
    }
  }
  // The "or null" fields may be left out of the object form only.
  static bool settle_absent(AudioSettings& a, std::size_t index, bool object_form) {
    // Indexes 0 to 2 are the optional fields, 3 and 4 the channels. A missing `sampleRate` (1) is
    // settled in an object but refused in an array, and a missing `musicLeft` (3) is refused in
    // both.
    if (!object_form || index > 2) return false;
    if (index == 0) a.outputDevice.reset();
    if (index == 1) a.sampleRate.reset();
    if (index == 2) a.bufferFrames.reset();
    return true;
  }
};

template <>
struct Traits<TimecodeSettings> {
  static const RecordShape& shape() { return timecode_settings_shape; }
  template <class Reader>
  static auto read(Reader& r, TimecodeSettings& t, std::size_t index) {
    switch (index) {
      // The rate is text in the input and an index in memory, so it needs its own reader call in
      // place of `read`.
      case 0: return r.read_rate(t.rate);
      case 1: return r.read(t.offsetFrames);
      case 2: return r.read(t.relativeToIn);
      case 3: return r.read(t.autoConnect);
      case 4: return r.read(t.mtcInput);
      case 5: return r.read(t.mtcOutput);
      case 6: return r.read(t.ltcInput);
      case 7: return r.read(t.ltcInputChannel);
      case 8: return r.read(t.ltcOutput);
      case 9: return r.read(t.ltcOutputChannel);
      case 10: return r.read(t.ltcLevel);
      case 11: return r.read(t.ltcThreshold);
      case 12: return r.read(t.timeoutMs);
      default: return r.read(t.chase);
    }
  }
  // The "or null" fields may be left out of the object form only.
  static bool settle_absent(TimecodeSettings& t, std::size_t index, bool object_form) {
    // Indexes 4 to 6 are the three optional device names. `ltcInputChannel` (7) is outside the
    // range and stays required even when `ltcInput` is left out.
    if (!object_form || index < 4 || index > 6) return false;
    if (index == 4) t.mtcInput.reset();
    if (index == 5) t.mtcOutput.reset();
    if (index == 6) t.ltcInput.reset();
    return true;
  }
};

}  // namespace lumetra::settings_record
