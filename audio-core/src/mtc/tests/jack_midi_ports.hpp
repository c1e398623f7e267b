#pragma once

// The program's own MIDI ports on JACK for tests: an output behind the MTC sender's sink interface, an
// input whose callback is the MTC parser, and a client of the test's own that passes on what reaches
// its input port, so that a program output can feed a program input.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "midi/midi_connection.hpp"
#include "mtc/midi_connections.hpp"
#include "mtc/mtc_assembler.hpp"

namespace lumetra::test {

/// Active sensing: means nothing to MTC, so it can show a connection is live without disturbing
/// what is recorded.
inline bool is_probe(std::span<const std::uint8_t> message) { return message.size() == 1 && message[0] == 0xFE; }

inline std::string unique_client(const std::string& base) { return base + "-" + std::to_string(getpid()); }

/// A JACK client of the test's own with MIDI ports, closed with it. Register the ports, then `activate`; a
/// client that failed anywhere is closed and not `running`.
class OwnMidiClient {
 public:
  explicit OwnMidiClient(const std::string& base)
      : client_(jack_client_open(unique_client(base).c_str(), JackNoStartServer, nullptr)) {}
  ~OwnMidiClient() { close(); }
  OwnMidiClient(const OwnMidiClient&) = delete;
  OwnMidiClient& operator=(const OwnMidiClient&) = delete;
  jack_port_t* port(const char* name, unsigned long flags) {
    return client_ == nullptr ? nullptr : jack_port_register(client_, name, JACK_DEFAULT_MIDI_TYPE, flags, 0);
  }
  void activate(bool ports_registered, JackProcessCallback process, void* data) {
    if (client_ == nullptr) return;
    jack_set_process_callback(client_, process, data);
    if (!ports_registered || jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
      return;
    }
    active_ = true;
  }
  bool running() const { return client_ != nullptr && active_; }
  jack_client_t* get() const { return client_; }

 private:
  void close() {
    if (client_ == nullptr) return;
    if (active_) jack_deactivate(client_);
    jack_client_close(client_);
  }

  jack_client_t* client_;
  bool active_ = false;
};

/// What arrives at its port "in" leaves at its port "out" in the same cycle.
class MidiThrough {
 public:
  explicit MidiThrough(const std::string& base) : client_(base) {
    in_ = client_.port("in", JackPortIsInput);
    out_ = client_.port("out", JackPortIsOutput);
    client_.activate(in_ != nullptr && out_ != nullptr, &MidiThrough::process, this);
  }
  bool running() const { return client_.running(); }
  std::string input() const { return jack_port_name(in_); }
  std::string output() const { return jack_port_name(out_); }

 private:
  static int process(jack_nframes_t frames, void* data) {
    auto& self = *static_cast<MidiThrough*>(data);
    void* in = jack_port_get_buffer(self.in_, frames);
    void* out = jack_port_get_buffer(self.out_, frames);
    jack_midi_clear_buffer(out);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) == 0) jack_midi_event_write(out, event.time, event.buffer, event.size);
    }
    return 0;
  }

  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
  OwnMidiClient client_;  // last, so it is closed before what its process callback reads goes
};

/// The program's MIDI output port to `destination`, keeping a copy of every message but the probes.
class ProgramMidiOutput final : public MidiOutputSink {
 public:
  static std::unique_ptr<ProgramMidiOutput> open(const std::string& destination) {
    auto port = open_midi_output(destination);
    if (!port) return nullptr;
    return std::unique_ptr<ProgramMidiOutput>(new ProgramMidiOutput(std::move(*port)));
  }
  std::expected<void, std::string> send(std::span<const std::uint8_t> message) override {
    if (auto sent = port_->send(message); !sent) return sent;
    if (is_probe(message)) return {};
    std::lock_guard lock(mutex_);
    sent_.emplace_back(message.begin(), message.end());
    return {};
  }
  void reset() override {}
  void close() override { port_->close(); }
  /// Every message handed to the MIDI layer so far.
  std::vector<std::vector<std::uint8_t>> sent_messages() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  explicit ProgramMidiOutput(std::unique_ptr<MidiOutputPort> port) : port_(std::move(port)) {}
  std::unique_ptr<MidiOutputPort> port_;
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> sent_;
};

/// The program's MIDI input port from `source`: feeds everything it receives to an MTC assembler and
/// keeps a copy of the bytes.
class ProgramMidiInput final : public MidiInputConnection {
 public:
  static std::unique_ptr<ProgramMidiInput> open(const std::string& source, std::shared_ptr<SharedTimecode> timecode) {
    std::unique_ptr<ProgramMidiInput> input(new ProgramMidiInput(std::move(timecode)));
    ProgramMidiInput* self = input.get();
    auto port = open_midi_input(source, [self](double timestamp, std::span<const std::uint8_t> bytes) {
      self->received(timestamp, bytes);
    });
    if (!port) return nullptr;
    input->port_ = std::move(*port);
    return input;
  }
  void close() override { port_->close(); }
  std::vector<std::vector<std::uint8_t>> received_messages() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  /// Probes received so far; they are kept out of the messages.
  int probes() {
    std::lock_guard lock(mutex_);
    return probes_;
  }

 private:
  explicit ProgramMidiInput(std::shared_ptr<SharedTimecode> timecode) : assembler_{.timecode = std::move(timecode)} {}
  void received(double timestamp, std::span<const std::uint8_t> bytes) {
    on_mtc_input(assembler_, timestamp, bytes);
    std::lock_guard lock(mutex_);
    if (is_probe(bytes)) {
      probes_ += 1;
      return;
    }
    received_.emplace_back(bytes.begin(), bytes.end());
  }

  MtcAssembler assembler_;
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> received_;
  int probes_ = 0;
  std::unique_ptr<MidiInputPort> port_;  // last, so it is closed before what its callback uses goes
};

}  // namespace lumetra::test
