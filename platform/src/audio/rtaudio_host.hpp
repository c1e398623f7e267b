#pragma once

#include <expected>
#include <memory>
#include <string>

#include "audio/audio_host.hpp"

namespace lumetra {

/// Frames per callback when the settings give no buffer size. PulseAudio and ALSA have no useful
/// default of their own (asked for 0 frames, RtAudio's PulseAudio stream calls back with empty
/// buffers in a busy loop). 256 frames are 5.33 ms at 48 kHz: the block the render budget is set
/// for, and a GO reaches the device within one such block plus the device queue below.
inline constexpr unsigned int kDefaultBufferFrames = 256;

/// Blocks that ALSA queues ahead of the device (PulseAudio streams keep as many, see
/// pulse_stream.hpp). JACK queues nothing.
inline constexpr unsigned int kDeviceQueueBuffers = 4;

/// The device systems the RtAudio host can talk to.
enum class AudioApi { Pulse, Jack, Alsa };

/// How an RtAudio host names and wires its streams.
struct RtAudioHostOptions {
  AudioApi api = AudioApi::Pulse;
  /// Client and stream name (JACK shows it as the client's name).
  std::string stream_name = "lumetra";
  /// JACK only: connect the stream's ports to the device's physical ports.
  bool connect_ports = true;
};

/// The device system chosen by LUMETRA_AUDIO_API ("pulse", "jack" or "alsa"; unset or empty means
/// pulse), or a text naming the value that is not one of these.
std::expected<AudioApi, std::string> audio_api_from_environment();

/// An audio host for `options.api`: RtAudio for ALSA and JACK (whose streams are our own JACK
/// clients), our own PulseAudio client for PulseAudio. Never fails: a device system that cannot be
/// reached shows up as errors of the host's calls.
std::unique_ptr<AudioHost> make_rtaudio_host(const RtAudioHostOptions& options);

/// The host the program uses, on the device system of LUMETRA_AUDIO_API.
std::expected<std::unique_ptr<AudioHost>, std::string> make_system_audio_host();

}  // namespace lumetra
