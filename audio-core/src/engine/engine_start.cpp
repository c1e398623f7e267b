/*
 * Starts and stops a whole output engine: the engine thread that opens the device, then the
 * optional MTC and LTC input connections. A start publishes the initial timecode, hands the thread
 * its end of the request channel and a promise, and waits for the device to open before it fills
 * an EngineHandle. The threads share one timecode block, while the status block links the engine
 * thread to whoever reads the handle. If a later step fails, the parts already running are stopped
 * before the error is returned.
 */
#include "engine/engine_start.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "audio/rtaudio_host.hpp"
#include "files/os_error.hpp"
#include "midi/midi_connection.hpp"
#include "midi/midi_lock.hpp"
#include "midi/midi_ports.hpp"
#include "mtc/mtc_assembler.hpp"
#include "settings/settings_validation.hpp"

namespace lumetra {
namespace {

using Failure = std::unexpected<std::string>;

// Each of the three stops does nothing when its part is absent, so this may run on an empty,
// partly filled or already stopped handle.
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
  // Ports are chosen by name alone, so a count of 0 and a count of 2 are both refused; opening one
  // of two equal names would be arbitrary.
  if (std::ranges::count(*ports, name) != 1) {
    return Failure((input ? "MIDI 输入不存在或名称不唯一：" : "MIDI 输出不存在或名称不唯一：") + name);
  }
  return {};
}

// The MIDI layer's ports as the MTC sender thread takes them.
class MtcOutputPort final : public MidiOutputSink {
 public:
  explicit MtcOutputPort(std::unique_ptr<MidiOutputPort> port) : port_(std::move(port)) {}
  std::expected<void, std::string> send(std::span<const std::uint8_t> message) override { return port_->send(message); }
  void reset() override { port_->reset(); }
  void close() override { port_->close(); }

 private:
  std::unique_ptr<MidiOutputPort> port_;
};

// Owns the opened input port and passes close() on to it, so the MTC thread can hold the
// connection through the MidiInputConnection interface.
class MtcInputPort final : public MidiInputConnection {
 public:
  explicit MtcInputPort(std::unique_ptr<MidiInputPort> port) : port_(std::move(port)) {}
  void close() override { port_->close(); }

 private:
  std::unique_ptr<MidiInputPort> port_;
};

// The MTC part of a start with timecode: the named ports and the thread "lumetra-mtc", which holds
// both connections from then on. Nothing when no MTC port is named.
std::expected<std::optional<StartedMtcOutput>, std::string> connect_mtc(const TimecodeSettings& timecode,
                                                                         const std::shared_ptr<SharedTimecode>& shared) {
  // Leaves before the MIDI lock check, so a start that names no MTC port cannot fail because of
  // MIDI.
  if (!timecode.mtcInput && !timecode.mtcOutput) return std::nullopt;
  if (auto lock = check_midi_lock(); !lock) return Failure(lock.error());
  std::unique_ptr<MidiInputConnection> input;
  if (timecode.mtcInput) {
    if (auto found = find_midi_port(MidiDirection::Input, *timecode.mtcInput); !found) return Failure(found.error());
    // The callback captures this shared_ptr by value, which keeps the assembler alive for as long
    // as the port keeps its callback. Its timecode is set before the port opens, as messages may
    // arrive from then on.
    auto assembler = std::make_shared<MtcAssembler>();
    assembler->timecode = shared;
    auto port = open_midi_input(*timecode.mtcInput, [assembler](double later, std::span<const std::uint8_t> message) {
      on_mtc_input(*assembler, later, message);
    });
    if (!port) return Failure(port.error());
    input = std::make_unique<MtcInputPort>(std::move(*port));
  }
  std::unique_ptr<MidiOutputSink> output;
  if (timecode.mtcOutput) {
    // A failure here closes the input connection with `input`.
    if (auto found = find_midi_port(MidiDirection::Output, *timecode.mtcOutput); !found) return Failure(found.error());
    auto port = open_midi_output(*timecode.mtcOutput);
    if (!port) return Failure(port.error());
    output = std::make_unique<MtcOutputPort>(std::move(*port));
  }
  auto started = start_mtc_output_thread(std::move(output), std::move(input), shared);
  if (!started) return Failure(started.error());
  return std::optional<StartedMtcOutput>(std::move(*started));
}

}  // namespace

EngineHandle& EngineHandle::operator=(EngineHandle&& other) noexcept {
  if (this == &other) return *this;
  // Must come before the members are replaced: assigning to a std::thread that is still joinable
  // ends the process, and the old engine could no longer be asked to stop.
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

// The members start out empty, so the assignment finds nothing to stop and only takes over
// `other`.
EngineHandle::EngineHandle(EngineHandle&& other) noexcept { *this = std::move(other); }

EngineHandle::~EngineHandle() { stop_all(*this); }

std::expected<EngineHandle, std::string> start_output_engine(const Settings& settings, bool with_timecode) {
  return start_output_engine(settings, with_timecode, [] { return make_system_audio_host(); });
}

std::expected<EngineHandle, std::string> start_output_engine(const Settings& settings, bool with_timecode,
                                                             AudioHostFactory host) {
  // The engine thread's package gets a copy of `host`, so the factory is still usable for the LTC
  // input thread further down.
  const AudioHostFactory& host_factory = host;
  EngineConfig config = settings;
  // Without timecode connections nothing is chased; LTC output is a channel of the output, not a connection,
  // so it follows the settings either way.
  if (!with_timecode) config.timecode.chase = "off";
  auto timecode = std::make_shared<SharedTimecode>(std::chrono::steady_clock::now());
  if (auto invalid = validate_settings(config)) return Failure(*invalid);

  const std::uint64_t offset = config.timecode.offsetFrames;
  // Published before any thread starts, so the first reader already finds the configured offset.
  // Quarters run at four per frame: an offset of 10 frames gives 40 quarters.
  publish_output_timecode(*timecode, {.quarters = 4 * offset, .frames = offset, .jump = 0,
                                      .rate = config.timecode.rate, .rolling = false});
  auto status = std::make_shared<SharedOutputStatus>();
  auto [sender, receiver] = make_engine_request_channel();
  std::promise<OutputOpenedReply> opened;
  // The future has to be taken here, because the promise is moved into the thread's package below.
  std::future<OutputOpenedReply> opened_reply = opened.get_future();

  std::thread thread;
  try {
    thread = std::thread(run_engine_thread, EngineStartPackage{std::move(opened), std::move(receiver), config,
                                                               status, timecode, host});
  } catch (const std::system_error& error) {
    return Failure(os_error_text(error.code()));
  }

  std::optional<OutputOpenedReply> reply;
  if (opened_reply.wait_for(kOutputOpenTimeout) == std::future_status::ready) {
    // get() throws if the thread dropped its promise without setting a value; that becomes an
    // ordinary error text.
    try {
      reply = opened_reply.get();
    } catch (const std::future_error&) {
      reply = Failure("channel is empty and sending half is closed");
    }
  } else {
    reply = Failure("timed out waiting on channel");
  }
  // `reply` is filled on every path above, so only the result inside it is tested. The thread is
  // detached because joining could block for as long as the device takes to open, and destroying a
  // joinable std::thread would end the process. It can outlive this call, since its package shares
  // ownership of the status and timecode blocks.
  if (!*reply) {
    // A thread still opening the device finds the request channel closed at its first receive.
    thread.detach();
    return Failure(reply->error());
  }

  // Once the handle owns the thread, its destructor would stop the engine on any early exit.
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
  auto mtc = connect_mtc(engine.config.timecode, engine.timecodeBlock);
  // connect_mtc() has released its own ports by the time it reports an error, so only the engine
  // thread is left to stop.
  if (!mtc) {
    stop_engine_thread(engine);
    return Failure(mtc.error());
  }
  if (*mtc) engine.mtcThread.emplace(std::move(**mtc));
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
  // The reset() that follows runs the handle's destructor, which calls stop_all() again and finds
  // nothing left to do.
  stop_all(*engine);
  engine.reset();
}

void stop_engine_thread(EngineHandle& engine) {
  // The shutdown queues behind earlier requests, so those are served first. A refused send means
  // the thread has already dropped its receiver, and the join then returns soon. Calling this
  // twice is harmless, as the sender is gone and the thread is no longer joinable.
  if (engine.requests) (void)engine.requests->send(EngineShutdown{});
  if (engine.engineThread.joinable()) engine.engineThread.join();
  engine.requests.reset();
  engine.statusBlock.reset();
  engine.timecodeBlock.reset();
  engine.deviceName.clear();
}

void stop_mtc_thread(EngineHandle& engine) {
  if (!engine.mtcThread) return;
  stop_mtc_output_thread(*engine.mtcThread);
  engine.mtcThread.reset();
}

void stop_ltc_input_thread(EngineHandle& engine) {
  if (!engine.ltcInputThread) return;
  stop_ltc_input_thread(*engine.ltcInputThread);
  engine.ltcInputThread.reset();
}

// Needs a running engine: stop_engine_thread() releases the status block that is dereferenced
// here. The device name, rate, channels and buffer size come from the handle as recorded at the
// start.
OutputStatus read_output_status(const EngineHandle& engine) {
  return read_output_status(*engine.statusBlock, engine.deviceName, engine.outputRate, engine.outputChannels,
                            engine.bufferFrames);
}

}  // namespace lumetra
