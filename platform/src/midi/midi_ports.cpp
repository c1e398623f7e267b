#include "midi/midi_ports.hpp"

#include <memory>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <rtmidi/RtMidi.h>
#pragma GCC diagnostic pop

namespace lumetra {
namespace {

// With an error callback set RtMidi reports instead of throwing; warnings (such as a missing JACK
// server) are dropped, the first real error is kept.
void capture_midi_error(RtMidiError::Type type, const std::string& text, void* data) {
  auto& captured = *static_cast<std::string*>(data);
  if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
  if (captured.empty()) captured = text;
}

template <typename Port>
std::unique_ptr<Port> open_client() {
  // A default-constructed client throws where no ALSA sequencer exists, so the API is always named.
  for (RtMidi::Api api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK}) {
    try {
      return std::make_unique<Port>(api, "lumetra");
    } catch (const RtMidiError&) {
    }
  }
  return nullptr;
}

template <typename Port>
std::expected<std::vector<std::string>, std::string> port_names() {
  try {
    auto port = open_client<Port>();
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
