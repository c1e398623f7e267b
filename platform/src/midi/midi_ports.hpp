#pragma once

#include <expected>
#include <string>
#include <vector>

namespace lumetra {

/// Which side of the MIDI system a port is on, seen from the program.
enum class MidiDirection { Input, Output };

/// Names of the MIDI ports of one direction, in the MIDI system's order, duplicates kept: the ALSA
/// sequencer when it exists, else JACK (no JACK server means no ports, not an error). Blocking;
/// errors are the MIDI layer's own texts.
std::expected<std::vector<std::string>, std::string> list_midi_ports(MidiDirection direction);

}  // namespace lumetra
