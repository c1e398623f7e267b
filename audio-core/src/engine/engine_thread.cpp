#include "engine/engine_thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <variant>

#include "engine/clip_in_memory.hpp"
#include "engine/engine_command_queue.hpp"
#include "engine/retained_sources.hpp"
#include "render/output_callback.hpp"

namespace lumetra {
namespace {

using Failure = std::unexpected<std::string>;

// What the engine thread holds while it serves; released in declaration order reversed, so the
// stream (and with it every callback) goes first.
struct OpenedOutput {
  std::unique_ptr<AudioHost> host;
  std::shared_ptr<EngineCommandQueue> queue;
  std::unique_ptr<AudioStream> stream;
  OutputOpened reply;
};

std::expected<AudioDevice, std::string> choose_device(AudioHost& host, const EngineConfig& config) {
  if (!config.audio.outputDevice) {
    auto device = host.default_output_device();
    if (!device || !*device) return Failure("No default audio output device");
    return **device;
  }
  const std::string& wanted = *config.audio.outputDevice;
  auto devices = host.output_devices();
  if (!devices) return Failure(devices.error());
  std::optional<AudioDevice> found;
  int matches = 0;
  for (AudioDevice device : *devices) {
    auto name = host.device_name(device);
    if (!name || *name != wanted) continue;
    found = device;
    ++matches;
  }
  if (matches != 1) return Failure("输出设备不存在或名称不唯一：" + wanted);
  return *found;
}

// A busy device system can fail its probe for a moment (a loaded JACK server that cannot make the probe
// client then lists no device at all), so a device that is not found is looked for once more, early enough
// that the starter is still waiting.
std::expected<AudioDevice, std::string> choose_device_twice(AudioHost& host, const EngineConfig& config) {
  constexpr auto retry_within = std::chrono::seconds(2);
  constexpr auto pause = std::chrono::milliseconds(100);
  const auto began = std::chrono::steady_clock::now();
  auto device = choose_device(host, config);
  if (device || std::chrono::steady_clock::now() - began > retry_within) return device;
  std::this_thread::sleep_for(pause);
  return choose_device(host, config);
}

std::expected<std::uint32_t, std::string> choose_rate(AudioHost& host, AudioDevice device, const DeviceConfig& defaults,
                                                      const EngineConfig& config) {
  if (!config.audio.sampleRate) return defaults.sample_rate;
  const std::uint32_t rate = *config.audio.sampleRate;
  auto ranges = host.supported_output_configs(device);
  if (!ranges) return Failure(ranges.error());
  const bool supported = std::ranges::any_of(*ranges, [&](const ConfigRange& range) {
    return range.channels == defaults.channels && range.format == defaults.format && range.min_rate <= rate &&
           rate <= range.max_rate;
  });
  if (!supported) return Failure("声卡不支持所选采样率");
  return rate;
}

bool channels_fit(const EngineConfig& config, std::uint16_t channels) {
  if (config.audio.musicLeft >= channels || config.audio.musicRight >= channels) return false;
  return !config.timecode.ltcOutput || config.timecode.ltcOutputChannel < channels;
}

std::expected<OutputDataCallback, std::string> data_callback_for(SampleFormat format,
                                                                 std::shared_ptr<OutputCallbackState> state) {
  switch (format) {
    case SampleFormat::F32:
      return OutputDataCallback(std::function<void(std::span<float>)>(
          [state](std::span<float> buffer) { render_output_f32(*state, buffer); }));
    case SampleFormat::I16:
      return OutputDataCallback(std::function<void(std::span<std::int16_t>)>(
          [state](std::span<std::int16_t> buffer) { render_output_i16(*state, buffer); }));
    case SampleFormat::U16:
      return OutputDataCallback(std::function<void(std::span<std::uint16_t>)>(
          [state](std::span<std::uint16_t> buffer) { render_output_u16(*state, buffer); }));
    default:
      return Failure("Unsupported output format: " + std::string(sample_format_name(format)));
  }
}

std::expected<OpenedOutput, std::string> open_output(EngineStartPackage& package) {
  OpenedOutput opened;
  auto host = package.host();
  if (!host) return Failure(host.error());
  opened.host = std::move(*host);
  AudioHost& audio = *opened.host;
  const EngineConfig& config = package.config;

  auto device = choose_device_twice(audio, config);
  if (!device) return Failure(device.error());
  auto defaults = audio.default_output_config(*device);
  if (!defaults) return Failure(defaults.error());
  auto rate = choose_rate(audio, *device, *defaults, config);
  if (!rate) return Failure(rate.error());
  if (!channels_fit(config, defaults->channels)) return Failure("选择的节目或 LTC 输出通道超出声卡通道数");
  auto name = audio.device_name(*device);
  if (!name) return Failure(name.error());

  const StreamConfig stream_config{defaults->channels, *rate, config.audio.bufferFrames};
  opened.queue = std::make_shared<EngineCommandQueue>();
  auto state = std::make_shared<OutputCallbackState>(make_output_callback_state(
      render_config_of(config), opened.queue, package.status, package.timecode, defaults->channels, *rate));
  auto callback = data_callback_for(defaults->format, std::move(state));
  if (!callback) return Failure(callback.error());
  auto on_error = [status = package.status, timecode = package.timecode](std::string_view text) {
    on_output_error(*status, *timecode, text);
  };
  auto stream = audio.build_output_stream(*device, stream_config, std::move(*callback), std::move(on_error));
  if (!stream) return Failure(stream.error());
  opened.stream = std::move(*stream);
  if (auto started = opened.stream->start(); !started) return Failure(started.error());
  opened.reply = {std::move(*name), *rate, defaults->channels};
  return opened;
}


// A failed output may never call back again (a JACK server that shut down runs no more cycles), so the
// commands it would have applied are settled here: those still queued at once, later ones as they come;
// without this `pending` would never reach 0 and the updater's show protection would refuse for nothing.
// The stream goes at once too: a JACK client of a dead server must be closed before a server starts again.
struct FaultedOutput {
  bool settled = false;
};

void settle_after_fault(OpenedOutput& output, SharedOutputStatus& status, SharedTimecode& timecode,
                        FaultedOutput& faulted) {
  if (faulted.settled || !status.fault.load(std::memory_order_acquire)) return;
  faulted.settled = true;
  output.stream.reset();
  if (const std::uint32_t never_taken = output.queue->retire(); never_taken != 0)
    status.pending.fetch_sub(never_taken, std::memory_order_acq_rel);
  timecode.rolling.store(false, std::memory_order_release);
}

// The error callback runs on the device's thread and cannot wake this one, so a healthy output is looked
// at between requests; a tenth of a second is soon enough for a device that has gone.
std::chrono::steady_clock::time_point next_wake(const FaultedOutput& faulted) {
  if (faulted.settled) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
}

void serve(EngineRequestReceiver& requests, OpenedOutput& output, SharedOutputStatus& status,
           SharedTimecode& timecode, RetainedSources& retained) {
  FaultedOutput faulted;
  ClipReader reader(status);
  while (true) {
    auto request = requests.receive_until(next_wake(faulted));
    if (!faulted.settled) {
      settle_after_fault(output, status, timecode, faulted);
      if (faulted.settled) reader.follow({}, std::chrono::milliseconds(0));
    }
    if (!request) {
      if (requests.closed()) return;
      continue;
    }
    auto* command_request = std::get_if<EngineCommandRequest>(&*request);
    if (command_request == nullptr) return;  // Shutdown
    EngineCommand& command = command_request->command;
    std::optional<std::string> rejection = check_engine_command(command, status);
    if (!rejection && faulted.settled) {
      // Nothing will play it: it is done with as soon as it is accepted.
      status.pending.fetch_sub(1, std::memory_order_acq_rel);
      command_request->reply.send({});
      continue;
    }
    if (!rejection) {
      // Its first second is read in first, for a while at most, so the callback does not stall on it.
      if (command.kind == EngineCommandKind::Load) {
        retain_source(retained, command.source);
        reader.follow({command.source.get(), command.value, command.region, command.looped},
                      kLongestWaitBeforeForwarding);
      } else if (command.kind == EngineCommandKind::Seek) {
        reader.seek(command.value, kLongestWaitBeforeForwarding);
      }
      if (output.queue->try_push(std::move(command))) rejection = "Audio command queue is full";
    }
    if (rejection) {
      status.pending.fetch_sub(1, std::memory_order_acq_rel);
      command_request->reply.send(std::unexpected(std::move(*rejection)));
    } else {
      command_request->reply.send({});
    }
  }
}

}  // namespace

std::optional<std::string> check_engine_command(const EngineCommand& command, const SharedOutputStatus& status) {
  switch (command.kind) {
    case EngineCommandKind::Gain:
      if (!std::isfinite(command.gain) || command.gain < 0.0f || command.gain > 1.0f) return "Gain outside 0..1";
      return std::nullopt;
    case EngineCommandKind::Play:
      if (status.fault.load(std::memory_order_acquire)) return "音频设备发生故障，请重新打开输出";
      return std::nullopt;
    case EngineCommandKind::Load: {
      const std::uint64_t frames = command.source ? command.source->frames() : 0;
      const Region& region = command.region;
      const bool valid = region.start < region.end && region.end <= frames &&
                         region.fadeIn <= region.end - region.start && region.fadeOut <= region.end - region.start;
      if (!valid) return "Invalid IN/OUT or fade length (OUT is exclusive)";
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

RenderConfig render_config_of(const EngineConfig& config) {
  RenderConfig render;
  render.offsetFrames = config.timecode.offsetFrames;
  render.timeoutMs = config.timecode.timeoutMs;
  render.ltcLevel = config.timecode.ltcLevel;
  render.ltcOutputChannel = config.timecode.ltcOutputChannel;
  render.relativeToIn = config.timecode.relativeToIn;
  render.ltcOutput = config.timecode.ltcOutput;
  render.rate = config.timecode.rate;
  render.musicLeft = config.audio.musicLeft;
  render.musicRight = config.audio.musicRight;
  render.chase = config.timecode.chase == "mtc"   ? ChaseMode::Mtc
                 : config.timecode.chase == "ltc" ? ChaseMode::Ltc
                                                  : ChaseMode::Off;
  render.volume = config.playback.volume;
  return render;
}

void run_engine_thread(EngineStartPackage package) {
  pthread_setname_np(pthread_self(), kEngineThreadName);
  auto output = open_output(package);
  if (!output) {
    // What was made is already released, so a new start finds the device free.
    package.opened.set_value(Failure(output.error()));
    return;
  }
  package.opened.set_value(output->reply);

  RetainedSources retained;
  serve(package.requests, *output, *package.status, *package.timecode, retained);

  output->stream.reset();
  package.timecode->rolling.store(false, std::memory_order_release);
  retained.sources.clear();
}

}  // namespace lumetra
