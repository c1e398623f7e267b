#pragma once

// Streams on a JACK server through a client of our own, so the program owns the client's shutdown
// notice and its close: a server that goes away is reported as a stream error, and releasing the
// stream never races a close made on JACK's behalf.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "audio/audio_host.hpp"

namespace lumetra {

/// Where a JACK stream goes and how it is named.
struct JackStreamSpec {
  /// Client name; JACK makes it unique when it is taken ("name-01").
  std::string client_name;
  /// The device's client (the JACK device list's name, e.g. "system") whose ports it connects to.
  std::string device_name;
  /// Connect the stream's ports ("outport N" / "inport N") to the device's ports in order.
  bool connect_ports = true;
  std::uint16_t channels = 0;
  /// Must equal the server's rate.
  std::uint32_t sample_rate = 0;
};

/// Builds (does not start) a JACK output stream; the callback's alternative picks the sample type.
/// The error callback runs once, on JACK's thread, when the server shuts the client down or changes
/// its buffer size. Blocking.
std::expected<std::unique_ptr<AudioStream>, std::string> build_jack_output_stream(const JackStreamSpec& spec,
                                                                                 OutputDataCallback data,
                                                                                 StreamErrorCallback error);

/// Builds (does not start) a JACK input stream; as for outputs.
std::expected<std::unique_ptr<AudioStream>, std::string> build_jack_input_stream(const JackStreamSpec& spec,
                                                                                InputDataCallback data,
                                                                                StreamErrorCallback error);

}  // namespace lumetra
