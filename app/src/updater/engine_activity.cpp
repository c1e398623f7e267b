/*
 * Boils the engine's shared status, timecode and config down to the flags that decide whether a
 * show is running, then passes them to the show protection.
 */
#include "updater/engine_activity.hpp"

namespace lumetra {

std::optional<EngineActivity> engine_activity_snapshot(const std::optional<EngineHandle>& engine) {
  if (!engine) return std::nullopt;
  EngineActivity activity;
  // A fault overrides the published playing flag, so an output that has stopped working does not
  // hold back an install.
  if (engine->statusBlock) {
    bool playing = read_output_snapshot(*engine->statusBlock).playing;
    activity.playing = playing && !engine->statusBlock->fault.load();
  }
  if (engine->timecodeBlock) activity.rolling = read_output_timecode(*engine->timecodeBlock).rolling;
  activity.chase = engine->config.timecode.chase != "off";
  return activity;
}

std::expected<void, std::string> check_engine_show_protection(const std::optional<EngineHandle>& engine,
                                                              bool handoff_armed) {
  // Without an engine the activity keeps its defaults and nothing is pending, so only an armed
  // hand-off can still refuse.
  EngineActivity activity = engine_activity_snapshot(engine).value_or(EngineActivity{});
  bool pending = engine && engine->statusBlock && engine->statusBlock->pending.load() != 0;
  return check_show_protection(activity.playing, pending, activity.rolling, activity.chase, handoff_armed);
}

}  // namespace lumetra
