#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace lumetra {

/// An open MIDI output port as the MTC sender uses it; the MIDI layer implements it and tests capture
/// through it. Used from one thread at a time.
class MidiOutputSink {
 public:
  virtual ~MidiOutputSink() = default;
  /// Sends one complete message; the MIDI layer's error text on failure. May block briefly.
  virtual std::expected<void, std::string> send(std::span<const std::uint8_t> message) = 0;
  /// Silences the port before it is closed.
  virtual void reset() = 0;
  /// Closes the port; nothing is sent afterwards.
  virtual void close() = 0;
};

/// An open MIDI input port whose callback feeds the MTC parser; held, then closed, by the MTC sender
/// thread.
class MidiInputConnection {
 public:
  virtual ~MidiInputConnection() = default;
  /// Closes the port; once it returns the input callback runs no more.
  virtual void close() = 0;
};

}  // namespace lumetra
