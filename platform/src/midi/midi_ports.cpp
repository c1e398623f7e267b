/*
 * Makes a short-lived RtMidi client for the asked direction, reads its port names in index order
 * and drops the client on return. Errors come back as text whether RtMidi captures them or throws.
 */
#include "midi/midi_ports.hpp"

#include <memory>

#include "audio/own_jack_names.hpp"
#include "midi/rtmidi_client.hpp"

namespace lumetra {
namespace {

using midi_detail::capture_midi_error;
using midi_detail::open_rtmidi_client;

template <typename Port>
std::expected<std::vector<std::string>, std::string> port_names() {
  try {
    auto port = open_rtmidi_client<Port>();
    // Having no MIDI system at all gives an empty list.
    if (!port) return std::vector<std::string>{};
    std::string captured;
    port->setErrorCallback(&capture_midi_error, &captured);
    std::vector<std::string> names;
    const bool jack = port->getCurrentApi() == RtMidi::UNIX_JACK;
    const unsigned int count = port->getPortCount();
    // A captured error stops the loop, and the names gathered so far are then discarded.
    for (unsigned int index = 0; index < count && captured.empty(); ++index) {
      std::string name = port->getPortName(index);
      // On JACK the program's own clients and ports are listed with everyone's.
      if (jack && is_own_jack_port(name)) continue;
      names.push_back(std::move(name));
    }
    if (!captured.empty()) return std::unexpected(captured);
    return names;
  } catch (const RtMidiError& error) {
    // This handler comes before the one for std::exception, which would otherwise take RtMidi's
    // errors too.
    return std::unexpected(error.getMessage());
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

std::expected<std::vector<std::string>, std::string> list_midi_ports(MidiDirection direction) {
  return direction == MidiDirection::Input ? port_names<RtMidiIn>() : port_names<RtMidiOut>();
}

}  // namespace lumetra
