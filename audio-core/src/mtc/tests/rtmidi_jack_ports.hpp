#pragma once

// RtMidi on JACK as the MIDI layer for tests: a virtual output port behind the MTC sender's sink
// interface, and a virtual input port whose callback is the MTC parser.

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "mtc/midi_connections.hpp"
#include "mtc/mtc_assembler.hpp"

namespace lumetra::test {

/// Active sensing: means nothing to MTC, so it can show a connection is live without disturbing
/// what is recorded.
inline bool is_probe(std::span<const std::uint8_t> message) { return message.size() == 1 && message[0] == 0xFE; }

inline std::string unique_client(const std::string& base) { return base + "-" + std::to_string(getpid()); }

class RtMidiJackOutput final : public MidiOutputSink {
 public:
  explicit RtMidiJackOutput(const std::string& client) : out_(RtMidi::UNIX_JACK, client) {
    out_.openVirtualPort("mtc");
  }
  std::expected<void, std::string> send(std::span<const std::uint8_t> message) override {
    try {
      out_.sendMessage(message.data(), message.size());
    } catch (const RtMidiError& error) {
      return std::unexpected(error.getMessage());
    }
    if (is_probe(message)) return {};
    std::lock_guard lock(mutex_);
    sent_.emplace_back(message.begin(), message.end());
    return {};
  }
  void reset() override {}
  void close() override { out_.closePort(); }
  /// Every message handed to the MIDI layer so far.
  std::vector<std::vector<std::uint8_t>> sent_messages() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  RtMidiOut out_;
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> sent_;
};

/// Feeds everything it receives to an MTC assembler and keeps a copy of the bytes.
class RtMidiJackInput final : public MidiInputConnection {
 public:
  RtMidiJackInput(const std::string& client, std::shared_ptr<SharedTimecode> timecode)
      : in_(RtMidi::UNIX_JACK, client), assembler_{.timecode = std::move(timecode)} {
    in_.ignoreTypes(false, false, false);
    in_.setCallback(&RtMidiJackInput::received, this);
    in_.openVirtualPort("mtc");
  }
  void close() override { in_.closePort(); }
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
  static void received(double timestamp, std::vector<unsigned char>* message, void* self) {
    auto& input = *static_cast<RtMidiJackInput*>(self);
    const std::span<const std::uint8_t> bytes(message->data(), message->size());
    on_mtc_input(input.assembler_, timestamp, bytes);
    std::lock_guard lock(input.mutex_);
    if (is_probe(bytes)) {
      input.probes_ += 1;
      return;
    }
    input.received_.emplace_back(message->begin(), message->end());
  }

  RtMidiIn in_;
  MtcAssembler assembler_;
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> received_;
  int probes_ = 0;
};

/// Connects two ports of the running JACK server by their full names.
inline bool jack_connect_ports(const std::string& from, const std::string& to) {
  jack_client_t* client = jack_client_open(unique_client("lumetra-mtc-patch").c_str(), JackNoStartServer, nullptr);
  if (!client) return false;
  const int result = jack_connect(client, from.c_str(), to.c_str());
  jack_client_close(client);
  return result == 0;
}

}  // namespace lumetra::test
