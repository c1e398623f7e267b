#pragma once

#include <memory>
#include <string>

#include "audio/audio_host.hpp"

namespace lumetra {

/// An audio host on the PulseAudio server of the environment (PulseAudio, or PipeWire through
/// pipewire-pulse), through a client of our own. Sinks are its output devices and sources its
/// input devices, named by their descriptions; the default device follows the server's default.
/// Never fails: a server that cannot be reached shows up as errors of the host's calls.
std::unique_ptr<AudioHost> make_pulse_host(const std::string& client_name);

}  // namespace lumetra
