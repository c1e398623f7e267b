#include "midi/midi_ports.hpp"

#include <memory>

#include "midi/rtmidi_client.hpp"

namespace lumetra {
namespace {

using midi_detail::capture_midi_error;
using midi_detail::open_rtmidi_client;

template <typename Port>
std::expected<std::vector<std::string>, std::string> port_names() {
  try {
    auto port = open_rtmidi_client<Port>();
    if (!port) return std::vector<std::string>{};
    std::string captured;
    port->setErrorCallback(&capture_midi_error, &captured);
    std::vector<std::string> names;
    const unsigned int count = port->getPortCount();
    for (unsigned int index = 0; index < count && captured.empty(); ++index) {
      names.push_back(port->getPortName(index));
    }
    if (!captured.empty()) return std::unexpected(captured);
    return names;
  } catch (const RtMidiError& error) {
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
