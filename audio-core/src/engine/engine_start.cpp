#include "engine/engine_start.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "audio/rtaudio_host.hpp"
#include "midi/midi_lock.hpp"
#include "midi/midi_ports.hpp"
#include "settings/settings_validation.hpp"

namespace lumetra {
namespace {

using Failure = std::unexpected<std::string>;

std::string os_error_text(const std::system_error& error) {
  return error.code().message() + " (os error " + std::to_string(error.code().value()) + ")";
}

void stop_all(EngineHandle& engine) {
  stop_engine_thread(engine);
  stop_mtc_thread(engine);
  stop_ltc_input_thread(engine);
}

// Exactly one MIDI port of `direction` named `name`, or the refusal for `name`.
std::expected<void, std::string> find_midi_port(MidiDirection direction, const std::string& name) {
  const bool input = direction == MidiDirection::Input;
  if (name == "@virtual") {
    return Failure(input ? "当前平台不支持内置虚拟 MIDI 输入，请选择实际 MIDI 驱动端口"
                         : "当前平台不支持内置虚拟 MIDI 输出，请选择实际 MIDI 驱动端口");
  }
  auto ports = list_midi_ports(direction);
  if (!ports) return Failure(ports.error());
  if (std::ranges::count(*ports, name) != 1) {
    return Failure((input ? "MIDI 输入不存在或名称不唯一：" : "MIDI 输出不存在或名称不唯一：") + name);
  }
  return {};
}

// The MTC ports named in the settings. The MTC sender and reader are not part of this build, so
// ports that exist are refused too rather than silently left unconnected.
std::expected<void, std::string> connect_mtc(const TimecodeSettings& timecode) {
  if (!timecode.mtcInput && !timecode.mtcOutput) return {};
  if (auto lock = check_midi_lock(); !lock) return lock;
  if (timecode.mtcInput) {
    if (auto found = find_midi_port(MidiDirection::Input, *timecode.mtcInput); !found) return found;
  }
  if (timecode.mtcOutput) {
    if (auto found = find_midi_port(MidiDirection::Output, *timecode.mtcOutput); !found) return found;
  }
  return Failure("此版本尚不支持 MTC 收发");
}

}  // namespace

EngineHandle& EngineHandle::operator=(EngineHandle&& other) noexcept {
  if (this == &other) return *this;
  stop_all(*this);
  requests = std::move(other.requests);
  deviceName = std::move(other.deviceName);
  bufferFrames = other.bufferFrames;
  statusBlock = std::move(other.statusBlock);
  timecodeBlock = std::move(other.timecodeBlock);
  engineThread = std::move(other.engineThread);
  outputRate = other.outputRate;
  outputChannels = other.outputChannels;
  ltcInputThread = std::move(other.ltcInputThread);
  config = std::move(other.config);
  mtcThread = std::move(other.mtcThread);
  // A moved-from optional stays engaged: empty them so `other` has nothing left to stop.
  other.requests.reset();
  other.ltcInputThread.reset();
  other.mtcThread.reset();
  return *this;
}

EngineHandle::EngineHandle(EngineHandle&& other) noexcept { *this = std::move(other); }

EngineHandle::~EngineHandle() { stop_all(*this); }

std::expected<EngineHandle, std::string> start_output_engine(const Settings& settings, bool with_timecode) {
  return start_output_engine(settings, with_timecode, [] { return make_system_audio_host(); });
}

std::expected<EngineHandle, std::string> start_output_engine(const Settings& settings, bool with_timecode,
                                                             AudioHostFactory host) {
  const AudioHostFactory& host_factory = host;
  EngineConfig config = settings;
  if (!with_timecode) {
    config.timecode.chase = "off";
    config.timecode.ltcOutput = false;
  }
  auto timecode = std::make_shared<SharedTimecode>(std::chrono::steady_clock::now());
  if (auto invalid = validate_settings(config)) return Failure(*invalid);

  const std::uint64_t offset = config.timecode.offsetFrames;
  publish_output_timecode(*timecode, {.quarters = 4 * offset, .frames = offset, .jump = 0,
                                      .rate = config.timecode.rate, .rolling = false});
  auto status = std::make_shared<SharedOutputStatus>();
  auto [sender, receiver] = make_engine_request_channel();
  std::promise<OutputOpenedReply> opened;
  std::future<OutputOpenedReply> opened_reply = opened.get_future();

  std::thread thread;
  try {
    thread = std::thread(run_engine_thread, EngineStartPackage{std::move(opened), std::move(receiver), config,
                                                               status, timecode, host});
  } catch (const std::system_error& error) {
    return Failure(os_error_text(error));
  }

  std::optional<OutputOpenedReply> reply;
  if (opened_reply.wait_for(kOutputOpenTimeout) == std::future_status::ready) {
    try {
      reply = opened_reply.get();
    } catch (const std::future_error&) {
      reply = Failure("channel is empty and sending half is closed");
    }
  } else {
    reply = Failure("timed out waiting on channel");
  }
  if (!*reply) {
    // A thread still opening the device finds the request channel closed at its first receive.
    thread.detach();
    return Failure(reply->error());
  }

  EngineHandle engine;
  engine.requests.emplace(std::move(sender));
  engine.deviceName = std::move((*reply)->deviceName);
  engine.bufferFrames = config.audio.bufferFrames;
  engine.statusBlock = std::move(status);
  engine.timecodeBlock = std::move(timecode);
  engine.engineThread = std::move(thread);
  engine.outputRate = (*reply)->outputRate;
  engine.outputChannels = (*reply)->outputChannels;
  engine.config = std::move(config);
  if (!with_timecode) return engine;
  if (auto connected = connect_mtc(engine.config.timecode); !connected) {
    stop_engine_thread(engine);
    return Failure(connected.error());
  }
  if (engine.config.timecode.ltcInput) {
    auto input = start_ltc_input_thread(engine.config.timecode, engine.timecodeBlock, host_factory);
    if (!input) {
      stop_mtc_thread(engine);
      stop_engine_thread(engine);
      return Failure(input.error());
    }
    engine.ltcInputThread.emplace(std::move(*input));
  }
  return engine;
}

void stop_output_engine(std::optional<EngineHandle>& engine) {
  if (!engine) return;
  stop_all(*engine);
  engine.reset();
}

void stop_engine_thread(EngineHandle& engine) {
  if (engine.requests) (void)engine.requests->send(EngineShutdown{});
  if (engine.engineThread.joinable()) engine.engineThread.join();
  engine.requests.reset();
  engine.statusBlock.reset();
  engine.timecodeBlock.reset();
  engine.deviceName.clear();
}

void stop_mtc_thread(EngineHandle& engine) {
  if (!engine.mtcThread) return;
  engine.mtcThread->stop->store(true, std::memory_order_release);
  if (engine.mtcThread->thread.joinable()) engine.mtcThread->thread.join();
  engine.mtcThread.reset();
}

void stop_ltc_input_thread(EngineHandle& engine) {
  if (!engine.ltcInputThread) return;
  stop_ltc_input_thread(*engine.ltcInputThread);
  engine.ltcInputThread.reset();
}

OutputStatus read_output_status(const EngineHandle& engine) {
  return read_output_status(*engine.statusBlock, engine.deviceName, engine.outputRate, engine.outputChannels,
                            engine.bufferFrames);
}

}  // namespace lumetra
