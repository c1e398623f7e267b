/*
 * Turns a settings document into JSON text. The compact and the pretty entry point each create
 * their own JsonWriter and run the same write_settings, so both texts carry the same members in
 * the same order. write_settings writes a section's key, then the section's helper writes one
 * whole object as that key's value. Key order matches the field indexes in settings_record.hpp. A
 * saved file is read back at the next start, so a key renamed here must also be renamed in the
 * RecordShape names.
 */
#include "settings/settings_json.hpp"

#include "settings/settings_fields.hpp"

namespace lumetra {
namespace {

void write_controllers(JsonWriter& w, const ControllerSettings& c) {
  begin_object(w);
  write_bool_field(w, "enabled", c.enabled);
  write_bool_field(w, "backgroundMedia", c.backgroundMedia);
  write_bool_field(w, "trackChangePlay", c.trackChangePlay);
  write_u64_field(w, "volumeStep", c.volumeStep);
  write_u64_field(w, "debounceMs", c.debounceMs);
  write_string_list_map_field(w, "bindings", c.bindings);
  end_object(w);
}

// Unlike the other sections this one has no fixed keys: each action id in the map becomes a member
// name.
void write_shortcuts(JsonWriter& w, const ShortcutOverrides& shortcuts) {
  begin_object(w);
  // An entry without a key is handed on, not skipped. Validation takes it as an action stripped of
  // its key, whereas an action with no entry keeps its default.
  for (const auto& [action, key] : shortcuts) write_optional_string_field(w, action, key);
  end_object(w);
}

void write_ui(JsonWriter& w, const UiSettings& u) {
  begin_object(w);
  write_string_field(w, "projectName", u.projectName);
  write_string_field(w, "accent", u.accent);
  write_string_field(w, "background", u.background);
  write_u64_field(w, "columns", u.columns);
  write_string_field(w, "cardSize", u.cardSize);
  write_u64_field(w, "fontSize", u.fontSize);
  write_bool_field(w, "showWaveform", u.showWaveform);
  write_bool_field(w, "showRemaining", u.showRemaining);
  write_bool_field(w, "compact", u.compact);
  write_bool_field(w, "cardLaunch", u.cardLaunch);
  write_string_list_field(w, "palette", u.palette);
  end_object(w);
}

void write_playback(JsonWriter& w, const PlaybackSettings& p) {
  begin_object(w);
  write_f32_field(w, "volume", p.volume);
  write_f32_field(w, "fadeSeconds", p.fadeSeconds);
  write_f32_field(w, "defaultFadeIn", p.defaultFadeIn);
  write_f32_field(w, "defaultFadeOut", p.defaultFadeOut);
  write_bool_field(w, "restoreShow", p.restoreShow);
  write_bool_field(w, "autosave", p.autosave);
  write_string_field(w, "playKey", p.playKey);
  write_string_field(w, "stopKey", p.stopKey);
  write_string_field(w, "fadeKey", p.fadeKey);
  end_object(w);
}

void write_audio(JsonWriter& w, const AudioSettings& a) {
  begin_object(w);
  write_optional_string_field(w, "outputDevice", a.outputDevice);
  write_optional_u64_field(w, "sampleRate", a.sampleRate);
  write_optional_u64_field(w, "bufferFrames", a.bufferFrames);
  // The two music channels have no default when the reader finds them missing, unlike the three
  // optional fields above, so they must be in every saved file.
  write_u64_field(w, "musicLeft", a.musicLeft);
  write_u64_field(w, "musicRight", a.musicRight);
  end_object(w);
}

void write_timecode(JsonWriter& w, const TimecodeSettings& t) {
  begin_object(w);
  // The rate is stored as its name, not its index, because the reader matches names exactly.
  write_timecode_rate(w, t.rate);
  write_u64_field(w, "offsetFrames", t.offsetFrames);
  write_bool_field(w, "relativeToIn", t.relativeToIn);
  write_bool_field(w, "autoConnect", t.autoConnect);
  write_optional_string_field(w, "mtcInput", t.mtcInput);
  write_optional_string_field(w, "mtcOutput", t.mtcOutput);
  write_optional_string_field(w, "ltcInput", t.ltcInput);
  write_u64_field(w, "ltcInputChannel", t.ltcInputChannel);
  write_bool_field(w, "ltcOutput", t.ltcOutput);
  write_u64_field(w, "ltcOutputChannel", t.ltcOutputChannel);
  write_f32_field(w, "ltcLevel", t.ltcLevel);
  write_f32_field(w, "ltcThreshold", t.ltcThreshold);
  write_u64_field(w, "timeoutMs", t.timeoutMs);
  write_string_field(w, "chase", t.chase);
  end_object(w);
}

}  // namespace

void write_settings(JsonWriter& w, const Settings& s) {
  begin_object(w);
  // Each write_key must be followed by exactly one value; the section helpers rely on the key
  // being written already.
  write_key(w, "controllers");
  write_controllers(w, s.controllers);
  write_key(w, "shortcuts");
  write_shortcuts(w, s.shortcuts);
  write_key(w, "ui");
  write_ui(w, s.ui);
  write_key(w, "playback");
  write_playback(w, s.playback);
  write_key(w, "audio");
  write_audio(w, s.audio);
  write_key(w, "timecode");
  write_timecode(w, s.timecode);
  end_object(w);
}

std::string settings_to_json(const Settings& settings) {
  JsonWriter writer;
  write_settings(writer, settings);
  // The move is spelled out because a member of a local is not moved implicitly on return; without
  // it the text would be copied.
  return std::move(writer.out);
}

std::string settings_file_text(const Settings& settings) {
  JsonWriter writer;
  // Must be set before the first write so that the whole document gets the same layout.
  writer.pretty = true;
  write_settings(writer, settings);
  return std::move(writer.out);
}

std::string_view timecode_rate_text(TimecodeRate rate) {
  // The span does not check its index, so the bound is tested first: 2 gives "F2997", while 7
  // falls back to "F24".
  return rate < timecode_rate_names.size() ? timecode_rate_names[rate] : timecode_rate_names[0];
}

void write_timecode_rate(JsonWriter& writer, TimecodeRate rate) {
  write_string_field(writer, "rate", timecode_rate_text(rate));
}

}  // namespace lumetra
