/*
 * Turns playback requests into engine commands, holding the engine lock from the first check to
 * the last command so the engine cannot be taken out of its slot in between. An armed update
 * hand-off is refused first, then a missing engine. The two entry points part ways on a faulted
 * output: launch_cue refuses outright, while transport answers whatever check_engine_command
 * decides.
 */
#include "main/playback_commands.hpp"

#include <algorithm>

#include "engine/engine_thread.hpp"
#include "engine/send_engine_command.hpp"

namespace lumetra {
namespace {

constexpr const char* kHandoffRefusal = "已确认升级，播放操作已封锁，等待退出安装";
constexpr const char* kNoEngine = "音频输出尚未打开，请在设置中选择设备";

}  // namespace

std::expected<void, std::string> launch_cue(Backend& backend, const LaunchCueArguments& args) {
  std::shared_ptr<const DecodedSource> source;
  {
    auto sources = backend.sources.sources.lock();
    if (!sources) return std::unexpected(sources.error());
    auto found = (*sources)->find(args.id);
    if (found == (*sources)->end()) return std::unexpected("音频源未加载");
    // The shared pointer keeps the decoded audio alive after the table lock is released, and the
    // Load command then takes it over.
    source = found->second;
  }  // released before the engine lock is taken
  if (!region_is_valid(args.region, source->frames()))
    return std::unexpected("Invalid IN/OUT or fade length (OUT is exclusive)");

  auto engine = backend.engine.lock();
  if (!engine) return std::unexpected(engine.error());
  if (backend.updateHandoff.load()) return std::unexpected(kHandoffRefusal);
  if (!**engine) return std::unexpected(kNoEngine);
  EngineHandle& handle = ***engine;
  if (read_output_status(handle).fault) return std::unexpected("声卡发生故障，请在设置中重新打开");

  // Load has to come first, since Seek and Play act on the loaded clip. The first command that
  // fails ends the sequence, so Play is never sent after a failed Load or Seek.
  auto loaded = send_engine_command(handle, EngineCommand{.kind = EngineCommandKind::Load,
                                                          .looped = args.looped,
                                                          .value = args.cue,
                                                          .region = args.region,
                                                          .source = std::move(source)});
  if (!loaded) return loaded;
  if (args.frame) {
    auto sought = send_engine_command(handle, EngineCommand{.kind = EngineCommandKind::Seek, .value = *args.frame});
    if (!sought) return sought;
  }
  if (args.play) return send_engine_command(handle, EngineCommand{.kind = EngineCommandKind::Play});
  return {};
}

// The product is cut to a whole frame, not rounded. At 48000 frames a second, 1.5 s gives 72000,
// no value gives 96000, and 45 s is clamped to 30 s and gives 1440000.
std::uint64_t fade_frames(std::optional<float> seconds, std::uint32_t output_rate) noexcept {
  const float clamped = std::clamp(seconds.value_or(2.0f), 0.0f, 30.0f);
  return static_cast<std::uint64_t>(clamped * static_cast<float>(output_rate));
}

std::expected<void, std::string> transport(Backend& backend, const TransportArguments& args) {
  auto engine = backend.engine.lock();
  if (!engine) return std::unexpected(engine.error());
  if (backend.updateHandoff.load()) return std::unexpected(kHandoffRefusal);
  if (!**engine) return std::unexpected(kNoEngine);
  EngineHandle& handle = ***engine;

  // The command is built before the fault test, so an unknown action or a missing frame or gain
  // gets its own error even on a faulted output.
  EngineCommand command;
  const std::string& action = args.action;
  if (action == "play") {
    command.kind = EngineCommandKind::Play;
  } else if (action == "pause") {
    command.kind = EngineCommandKind::Pause;
  } else if (action == "stop") {
    command.kind = EngineCommandKind::Stop;
  } else if (action == "seek") {
    if (!args.frame) return std::unexpected("Missing frame");
    command = {.kind = EngineCommandKind::Seek, .value = *args.frame};
  } else if (action == "gain") {
    if (!args.value) return std::unexpected("Missing gain");
    command = {.kind = EngineCommandKind::Gain, .gain = *args.value};
  } else if (action == "fade") {
    // The length depends on the rate of the engine now open, so it can be worked out only after
    // the slot is known to be filled.
    command = {.kind = EngineCommandKind::Fade, .value = fade_frames(args.value, handle.outputRate)};
  } else {
    return std::unexpected("Unknown transport command");
  }
  // A failed output plays nothing more, and its engine thread may be busy letting go of the device: the
  // answer is the one the engine would give, without waiting for it.
  if (read_output_status(handle).fault) {
    if (auto rejection = check_engine_command(command, *handle.statusBlock)) return std::unexpected(*rejection);
    return {};
  }
  return send_engine_command(handle, std::move(command));
}

}  // namespace lumetra
