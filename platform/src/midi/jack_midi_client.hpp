#pragma once

// A MIDI port on a JACK server through a client of our own, for the MIDI layer's own .cpp files.
//
// The port is never unregistered while its client runs: libjack walks a client's list of ports on its
// notification thread whenever the server recomputes latencies (after any connection change anywhere
// on the server), and unregistering a port removes it from that list on the caller's thread, under no
// lock. A port closed just after another one (the MTC output, then the MTC input) crashed the process
// now and then. Closing the whole client stops that thread first and leaves the ports to the server.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "midi/midi_connection.hpp"

namespace lumetra::midi_detail {

class JackMidiClient {
 public:
  struct State;
  explicit JackMidiClient(std::unique_ptr<State> state);
  ~JackMidiClient();
  JackMidiClient(const JackMidiClient&) = delete;
  JackMidiClient& operator=(const JackMidiClient&) = delete;

  /// Queues one complete message for the next cycle (outputs only); an error text when the queue is
  /// full or the server has shut the client down.
  std::expected<void, std::string> send(std::span<const std::uint8_t> message);
  /// Outputs wait (1 s at most) until what was queued has gone out. Once it returns the input callback
  /// runs no more. Idempotent.
  void close();

 private:
  std::unique_ptr<State> state_;
};

/// A client with an input port "`short_name`" connected from the MIDI output port `source` (its full
/// name, byte for byte); every message goes to `callback` on JACK's real-time thread, with its place in
/// the cycle as the time it arrived after the call. "invalid port"
/// when no server answers or it has no such port. Blocking.
std::expected<std::unique_ptr<JackMidiClient>, std::string> open_jack_midi_input(const std::string& source,
                                                                                 const std::string& short_name,
                                                                                 const MidiInputCallback* callback);

/// A client with an output port "`short_name`" connected to the MIDI input port `destination`.
std::expected<std::unique_ptr<JackMidiClient>, std::string> open_jack_midi_output(const std::string& destination,
                                                                                  const std::string& short_name);

}  // namespace lumetra::midi_detail
