#pragma once

#include <string>
#include <string_view>

#include "json/json_writer.hpp"
#include "settings/settings.hpp"

namespace lumetra {

/// The document as compact JSON, sections and fields in their fixed order; the reply body of the
/// settings commands. Never fails; any thread.
std::string settings_to_json(const Settings& settings);

/// The document as the settings file holds it: pretty, two-blank indent, no final line break.
std::string settings_file_text(const Settings& settings);

/// Writes the document as the current value of `writer` (compact or pretty as the writer is).
void write_settings(JsonWriter& writer, const Settings& settings);

/// The rate's name, "F24", "F25", "F2997" or "F30"; "F24" for an index outside 0..3.
std::string_view timecode_rate_text(TimecodeRate rate);

/// Writes the member "rate" with the rate's name into the open object of `writer`.
void write_timecode_rate(JsonWriter& writer, TimecodeRate rate);

}  // namespace lumetra
