#pragma once

// Streams on a PulseAudio server through a client of our own over libpulse's asynchronous API: each
// stream has its own connection and main-loop thread, renders or captures in fixed blocks of the
// configured size, and keeps a queue of four such blocks at the server.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "audio/audio_host.hpp"

namespace lumetra {

/// Blocks the server queues ahead of the device: enough for a loaded machine, and a GO is heard
/// within a few blocks. Four blocks of 256 frames are 21 ms at 48 kHz.
inline constexpr unsigned int kPulseQueueBlocks = 4;

/// Where a PulseAudio stream goes and how it is named.
struct PulseStreamSpec {
  /// The client's and the stream's name, as the server's lists show it.
  std::string client_name;
  /// The server's name of the sink (output) or source (input).
  std::string device;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  /// Frames in each callback.
  std::uint32_t block_frames = 0;
};

/// Builds (does not start) an output stream; the callback's alternative picks the sample type. The
/// error callback runs once, on the stream's thread, when the server or the stream fails. Blocking,
/// at most a few seconds when the server does not answer.
std::expected<std::unique_ptr<AudioStream>, std::string> build_pulse_output_stream(const PulseStreamSpec& spec,
                                                                                  OutputDataCallback data,
                                                                                  StreamErrorCallback error);

/// Builds (does not start) an input stream; as for outputs.
std::expected<std::unique_ptr<AudioStream>, std::string> build_pulse_input_stream(const PulseStreamSpec& spec,
                                                                                 InputDataCallback data,
                                                                                 StreamErrorCallback error);

}  // namespace lumetra
