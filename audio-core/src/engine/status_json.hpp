#pragma once

#include "engine/shared_output_status.hpp"
#include "engine/shared_timecode.hpp"
#include "json/json_writer.hpp"

namespace lumetra {

/// Writes `status` as an object with the keys cueId, frame, playing, callbacks, peak, fault, device,
/// outputRate, outputChannels, bufferFrames (null for the device's default buffer).
void write_output_status(JsonWriter& writer, const OutputStatus& status);

/// Writes `status` as an object with the keys address, rate (its name), frames, messages, locked,
/// rolling, ageMs.
void write_timecode_input_status(JsonWriter& writer, const TimecodeInputStatus& status);

}  // namespace lumetra
