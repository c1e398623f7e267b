#pragma once

// Streams on a PulseAudio server through a client of our own over libpulse's asynchronous API: each
// stream has its own connection and main-loop thread, renders or captures in fixed blocks of the
// configured size, and keeps a queue of its own size at the server.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "audio/audio_host.hpp"

namespace lumetra {

/// Blocks of a configured buffer size that the server queues ahead of the device.
inline constexpr unsigned int kPulseQueueBlocks = 4;

/// The queue when no buffer size is configured: 171 ms at 48 kHz. The sound server's thread that takes
/// a client's data runs at an ordinary priority; with every core busy it was measured late by 80 ms
/// and more, and shorter queues ran dry now and then (21 ms in every 10 s run, 43 and 85 ms in some
/// runs of 30 and 60 s), so the default buys a queue that outlasts it.
inline constexpr unsigned int kDefaultPulseQueueFrames = 8192;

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
  /// Frames of an output's that the server queues ahead of the device, whole blocks.
  std::uint32_t queue_frames = 0;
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
