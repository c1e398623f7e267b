#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace lumetra {

/// Called on the MIDI layer's input thread with each complete message, of every kind (system
/// exclusive and timing messages included), and when it arrived: `later` seconds after the call. That is 0
/// where messages are handed on as they arrive (the ALSA sequencer); on JACK, whose messages are handed on
/// together at the start of the cycle they arrived in, it is the message's place in that cycle.
using MidiInputCallback = std::function<void(double later, std::span<const std::uint8_t> message)>;

/// An open MIDI input port. Closing it (or destroying it) waits until the callback runs no more.
class MidiInputPort {
 public:
  struct Impl;
  explicit MidiInputPort(std::unique_ptr<Impl> impl);
  ~MidiInputPort();
  /// Closes the port. Idempotent; blocks until the callback has returned.
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

/// An open MIDI output port. Used from one thread at a time.
class MidiOutputPort {
 public:
  struct Impl;
  explicit MidiOutputPort(std::unique_ptr<Impl> impl);
  ~MidiOutputPort();
  /// Sends one complete message; the MIDI layer's error text on failure.
  std::expected<void, std::string> send(std::span<const std::uint8_t> message);
  /// Turns every note off on all 16 channels (All Notes Off), as a port is left before closing.
  void reset();
  /// Closes the port. Idempotent.
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

/// Opens the input port named `name` (its name byte for byte) with `callback`; "invalid port" when no
/// such port exists any more, else the MIDI layer's text when it cannot be opened. Blocking.
std::expected<std::unique_ptr<MidiInputPort>, std::string> open_midi_input(const std::string& name,
                                                                            MidiInputCallback callback);

/// Opens the output port named `name`; texts as for inputs. Blocking.
std::expected<std::unique_ptr<MidiOutputPort>, std::string> open_midi_output(const std::string& name);

}  // namespace lumetra
