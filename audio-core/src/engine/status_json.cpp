/*
 * Turns finished status records into JSON objects, one function per record type. Fields go to the
 * caller's JsonWriter in a fixed order between a begin and an end call. The values were settled
 * when the records were read, so nothing here touches the shared atomics.
 */
#include "engine/status_json.hpp"

#include "timecode/rate_table.hpp"

namespace lumetra {

void write_output_status(JsonWriter& writer, const OutputStatus& status) {
  begin_object(writer);
  write_u64_field(writer, "cueId", status.cueId);
  write_u64_field(writer, "frame", status.frame);
  write_bool_field(writer, "playing", status.playing);
  write_u64_field(writer, "callbacks", status.callbacks);
  write_f32_field(writer, "peak", status.peak);
  write_bool_field(writer, "fault", status.fault);
  write_string_field(writer, "device", status.device);
  write_u64_field(writer, "outputRate", status.outputRate);
  write_u64_field(writer, "outputChannels", status.outputChannels);
  // Widens the optional to 64 bits by presence, not value: a buffer of 0 is still written as a
  // number, and only an empty optional becomes null.
  write_optional_u64_field(writer, "bufferFrames",
                           status.bufferFrames ? std::optional<std::uint64_t>(*status.bufferFrames) : std::nullopt);
  end_object(writer);
}

void write_timecode_input_status(JsonWriter& writer, const TimecodeInputStatus& status) {
  begin_object(writer);
  write_string_field(writer, "address", status.address);
  write_string_field(writer, "rate", rate_name(status.rate));
  write_u64_field(writer, "frames", status.frames);
  write_u64_field(writer, "messages", status.messages);
  write_bool_field(writer, "locked", status.locked);
  write_bool_field(writer, "rolling", status.rolling);
  write_u64_field(writer, "ageMs", status.ageMs);
  end_object(writer);
}

}  // namespace lumetra
