#include "midi/jack_midi_client.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/jack_client_close.hpp"
#include "audio/own_jack_names.hpp"

namespace lumetra::midi_detail {
namespace {

using Clock = std::chrono::steady_clock;

// Room for about 40 s of MTC quarter frames with a server that has stopped running its cycles.
constexpr std::size_t kQueueBytes = 16384;
// The longest system exclusive message that arrives in pieces and is still handed on whole.
constexpr std::size_t kLongestSysex = 1024;
// Queued messages carry their length before their bytes.
using Length = std::uint32_t;

std::unexpected<std::string> Error(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

struct JackMidiClient::State {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  bool output = false;
  bool active = false;
  std::string ownClient;
  std::string ownPort;
  jack_ringbuffer_t* queue = nullptr;  // outputs: messages for the next cycle
  const MidiInputCallback* callback = nullptr;

  // Inputs, on JACK's real-time thread only.
  std::array<std::uint8_t, kLongestSysex> sysex{};
  std::size_t sysexLength = 0;
  bool inSysex = false;
  bool sysexOverflow = false;
  double sampleRate = 48000.0;
  double eventLater = 0.0;  // seconds from the cycle's start to the event being read

  JackShutdownNotice notice;

  ~State() {
    if (client != nullptr) {
      notice.close(client, active);
      remove_own_jack_port(ownPort);
      remove_own_jack_client(ownClient);
    }
    if (queue != nullptr) jack_ringbuffer_free(queue);
  }

  // A message arrived with the event that completes it (a gathered system exclusive message: its last piece).
  void deliver(std::span<const std::uint8_t> message) noexcept { (*callback)(eventLater, message); }

  // A system exclusive message split over several events is gathered and handed on once it is whole.
  // Real-time messages may arrive in between; anything else abandons it.
  void receive(std::span<const std::uint8_t> event) noexcept {
    if (event.empty()) return;
    const std::uint8_t status = event[0];
    if (inSysex && status >= 0xF8) {
      deliver(event);
      return;
    }
    if (inSysex && status != 0xF0 && (status < 0x80 || status == 0xF7)) {
      append(event);
      return;
    }
    inSysex = false;
    if (status == 0xF0 && event.back() != 0xF7) {
      inSysex = true;
      sysexLength = 0;
      sysexOverflow = false;
      append(event);
      return;
    }
    deliver(event);
  }

  void append(std::span<const std::uint8_t> piece) noexcept {
    if (sysexLength + piece.size() > sysex.size()) {
      sysexOverflow = true;
    } else {
      std::memcpy(sysex.data() + sysexLength, piece.data(), piece.size());
      sysexLength += piece.size();
    }
    if (piece.back() != 0xF7) return;
    inSysex = false;
    if (!sysexOverflow) deliver(std::span<const std::uint8_t>(sysex.data(), sysexLength));
  }

  // JACK's real-time thread; never allocates.
  static int process(jack_nframes_t frames, void* data) noexcept {
    auto& self = *static_cast<State*>(data);
    void* buffer = jack_port_get_buffer(self.port, frames);
    if (!self.output) {
      const jack_nframes_t count = jack_midi_get_event_count(buffer);
      for (jack_nframes_t index = 0; index < count; ++index) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, index) != 0) continue;
        self.eventLater = static_cast<double>(event.time) / self.sampleRate;
        self.receive(std::span<const std::uint8_t>(event.buffer, event.size));
      }
      return 0;
    }
    // An output port's buffer must be emptied in every cycle, or it carries stale events.
    jack_midi_clear_buffer(buffer);
    Length length = 0;
    while (jack_ringbuffer_read_space(self.queue) >= sizeof length) {
      jack_ringbuffer_peek(self.queue, reinterpret_cast<char*>(&length), sizeof length);
      if (jack_ringbuffer_read_space(self.queue) < sizeof length + length) break;
      // A full port buffer keeps the rest for the next cycle.
      jack_midi_data_t* target = jack_midi_event_reserve(buffer, 0, length);
      if (target == nullptr) break;
      jack_ringbuffer_read_advance(self.queue, sizeof length);
      jack_ringbuffer_read(self.queue, reinterpret_cast<char*>(target), length);
    }
    return 0;
  }

  static void shutdown(jack_status_t, const char*, void* data) noexcept {
    auto& self = *static_cast<State*>(data);
    self.notice.begin();
    self.notice.end();
  }
};

JackMidiClient::JackMidiClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
JackMidiClient::~JackMidiClient() { close(); }

std::expected<void, std::string> JackMidiClient::send(std::span<const std::uint8_t> message) {
  if (!state_ || state_->queue == nullptr) return Error("the MIDI output port is closed");
  if (state_->notice.shut_down()) return Error("the JACK server has shut the MIDI port down");
  if (message.empty()) return {};
  const Length length = static_cast<Length>(message.size());
  if (jack_ringbuffer_write_space(state_->queue) < sizeof length + message.size()) {
    return Error("the MIDI output queue is full");
  }
  jack_ringbuffer_write(state_->queue, reinterpret_cast<const char*>(&length), sizeof length);
  jack_ringbuffer_write(state_->queue, reinterpret_cast<const char*>(message.data()), message.size());
  return {};
}

void JackMidiClient::close() {
  if (!state_) return;
  if (state_->queue != nullptr && state_->active) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (jack_ringbuffer_read_space(state_->queue) > 0 && !state_->notice.shut_down() &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  state_.reset();
}

namespace {

// The MIDI ports of the server with `flags`, by full name.
std::vector<std::string> midi_ports(jack_client_t* client, unsigned long flags) {
  std::vector<std::string> names;
  if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
    for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
    jack_free(ports);
  }
  return names;
}

std::expected<std::unique_ptr<JackMidiClient>, std::string> open_client(const std::string& peer,
                                                                        const std::string& short_name, bool output,
                                                                        const MidiInputCallback* callback) {
  auto state = std::make_unique<JackMidiClient::State>();
  state->output = output;
  state->callback = callback;
  state->client = jack_client_open("lumetra", JackNoStartServer, nullptr);
  if (state->client == nullptr) return Error("invalid port");
  state->ownClient = jack_get_client_name(state->client);
  state->sampleRate = std::max(1.0, static_cast<double>(jack_get_sample_rate(state->client)));
  add_own_jack_client(state->ownClient);
  // An input is fed by an output port of the server, an output feeds an input port.
  const std::vector<std::string> peers = midi_ports(state->client, output ? JackPortIsInput : JackPortIsOutput);
  if (std::find(peers.begin(), peers.end(), peer) == peers.end()) return Error("invalid port");
  if (output) {
    state->queue = jack_ringbuffer_create(kQueueBytes);
    if (state->queue == nullptr) return Error("the MIDI output queue could not be made");
  }
  state->port = jack_port_register(state->client, short_name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                   output ? JackPortIsOutput : JackPortIsInput, 0);
  if (state->port == nullptr) return Error("the JACK MIDI port \"" + short_name + "\" could not be made");
  state->ownPort = jack_port_name(state->port);
  add_own_jack_port(state->ownPort);
  jack_set_process_callback(state->client, &JackMidiClient::State::process, state.get());
  jack_on_info_shutdown(state->client, &JackMidiClient::State::shutdown, state.get());
  if (jack_activate(state->client) != 0) return Error("the JACK MIDI client could not be activated");
  state->active = true;
  const int result = output ? jack_connect(state->client, state->ownPort.c_str(), peer.c_str())
                            : jack_connect(state->client, peer.c_str(), state->ownPort.c_str());
  if (result != 0 && result != EEXIST) return Error("the JACK MIDI port " + peer + " could not be connected");
  return std::make_unique<JackMidiClient>(std::move(state));
}

}  // namespace

std::expected<std::unique_ptr<JackMidiClient>, std::string> open_jack_midi_input(const std::string& source,
                                                                                 const std::string& short_name,
                                                                                 const MidiInputCallback* callback) {
  return open_client(source, short_name, false, callback);
}

std::expected<std::unique_ptr<JackMidiClient>, std::string> open_jack_midi_output(const std::string& destination,
                                                                                  const std::string& short_name) {
  return open_client(destination, short_name, true, nullptr);
}

}  // namespace lumetra::midi_detail
