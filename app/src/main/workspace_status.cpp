/*
 * Turns the state of the output engine into JSON, either the whole workspace status or the audio
 * part alone. For the workspace, the engine is locked just long enough to copy its shared
 * counters, input states and settings into a plain snapshot, and the text is written from that
 * copy. With no engine running, audio and timecode are both null and the startup warning is still
 * given.
 */
#include "main/workspace_status.hpp"

#include "engine/status_json.hpp"
#include "timecode/rate_table.hpp"
#include "timecode/timecode_address.hpp"

namespace lumetra {
namespace {

// Everything the reply needs, copied under the engine lock so the JSON is written after it is released.
struct TimecodeSnapshot {
  OutputTimecode output;
  TimecodeInputStatus mtcInput;
  TimecodeInputStatus ltcInput;
  std::uint64_t mtcSent = 0;
  std::uint64_t ltcSamples = 0;
  std::uint64_t inputSamples = 0;
  std::uint64_t lateQuarters = 0;
  bool midiFault = false;
  bool inputFault = false;
  bool mtcInputConnected = false;
  bool mtcOutputConnected = false;
  bool ltcInputConnected = false;
  bool ltcOutputEnabled = false;
  std::string chase;
};

struct EngineSnapshot {
  OutputStatus audio;
  TimecodeSnapshot timecode;
};

// Must run under the engine lock, which keeps the handle in place. The shared values are loaded
// one after another, so counters that move meanwhile may differ by a few steps from a single
// instant.
EngineSnapshot take_snapshot(const EngineHandle& engine) {
  const SharedTimecode& shared = *engine.timecodeBlock;
  const TimecodeSettings& settings = engine.config.timecode;
  EngineSnapshot snapshot;
  TimecodeSnapshot& timecode = snapshot.timecode;
  timecode.output = read_output_timecode(shared);
  // One clock reading serves both inputs, so their timeouts are judged against the same moment.
  const std::uint64_t now = timecode_now(shared);
  snapshot.audio = read_output_status(engine);
  timecode.mtcInput = read_timecode_input(shared.mtc, now, settings.timeoutMs);
  timecode.ltcInput = read_timecode_input(shared.ltc, now, settings.timeoutMs);
  timecode.mtcSent = shared.mtcSent.load();
  timecode.ltcSamples = shared.ltcSamples.load();
  timecode.inputSamples = shared.inputSamples.load();
  timecode.lateQuarters = shared.lateQuarters.load();
  timecode.midiFault = shared.midiFault.load();
  timecode.inputFault = shared.inputFault.load();
  // One thread serves MTC in both directions, so a direction counts as connected only if the
  // thread exists and the settings name a port for it.
  const bool mtc_connected = engine.mtcThread.has_value();
  timecode.mtcInputConnected = mtc_connected && settings.mtcInput.has_value();
  timecode.mtcOutputConnected = mtc_connected && settings.mtcOutput.has_value();
  timecode.ltcInputConnected = engine.ltcInputThread.has_value();
  // This is the setting alone; whether samples are going out shows in `ltcSamples`.
  timecode.ltcOutputEnabled = settings.ltcOutput;
  timecode.chase = settings.chase;
  return snapshot;
}

void write_timecode_status(JsonWriter& writer, const TimecodeSnapshot& timecode) {
  // The mask keeps the rate within 0 to 3 for both the address and the name; a stored 5 would be
  // read as 1.
  const std::uint8_t rate = timecode.output.rate & 3;
  begin_object(writer);
  write_string_field(writer, "outputAddress", format_timecode_address(timecode.output.frames, rate));
  write_u64_field(writer, "outputFrames", timecode.output.frames);
  write_bool_field(writer, "rolling", timecode.output.rolling);
  write_string_field(writer, "rate", rate_name(rate));
  write_key(writer, "mtcInput");
  write_timecode_input_status(writer, timecode.mtcInput);
  write_key(writer, "ltcInput");
  write_timecode_input_status(writer, timecode.ltcInput);
  write_u64_field(writer, "mtcSent", timecode.mtcSent);
  write_u64_field(writer, "ltcSamples", timecode.ltcSamples);
  write_u64_field(writer, "inputSamples", timecode.inputSamples);
  write_u64_field(writer, "lateQuarters", timecode.lateQuarters);
  write_bool_field(writer, "midiFault", timecode.midiFault);
  write_bool_field(writer, "inputFault", timecode.inputFault);
  write_bool_field(writer, "mtcInputConnected", timecode.mtcInputConnected);
  write_bool_field(writer, "mtcOutputConnected", timecode.mtcOutputConnected);
  write_bool_field(writer, "ltcInputConnected", timecode.ltcInputConnected);
  write_bool_field(writer, "ltcOutputEnabled", timecode.ltcOutputEnabled);
  write_string_field(writer, "chase", timecode.chase);
  end_object(writer);
}

}  // namespace

std::string output_status_json(const EngineHandle& engine) {
  JsonWriter writer;
  write_output_status(writer, read_output_status(engine));
  // `out` is a member, which a plain return would copy, so it is moved explicitly.
  return std::move(writer.out);
}

CommandReply workspace_status(Backend& backend) {
  std::optional<EngineSnapshot> snapshot;
  {
    auto engine = backend.engine.lock();
    // A lock that can't be taken makes the whole command fail.
    if (!engine) return std::unexpected(engine.error());
    // The stars pass through the lock result, the guard and the optional engine. An empty optional
    // leaves the snapshot empty, which is not an error.
    if (**engine) snapshot = take_snapshot(***engine);
  }
  JsonWriter writer;
  begin_object(writer);
  write_key(writer, "audio");
  if (snapshot)
    write_output_status(writer, snapshot->audio);
  else
    write_null(writer);
  write_key(writer, "timecode");
  if (snapshot)
    write_timecode_status(writer, snapshot->timecode);
  else
    write_null(writer);
  write_string_field(writer, "startupWarning", backend.startupWarning);
  end_object(writer);
  return std::move(writer.out);
}

}  // namespace lumetra
