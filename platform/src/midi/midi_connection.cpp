#include "midi/midi_connection.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "audio/own_jack_names.hpp"
#include "midi/rtmidi_client.hpp"

namespace lumetra {
namespace {

using midi_detail::capture_midi_error;
using midi_detail::open_rtmidi_client;

// The index of the port named `name` in this client's own view of the ports.
template <typename Port>
std::expected<unsigned int, std::string> port_index(Port& port, const std::string& name, std::string& captured) {
  const unsigned int count = port.getPortCount();
  for (unsigned int index = 0; index < count && captured.empty(); ++index) {
    if (port.getPortName(index) == name) return index;
  }
  if (!captured.empty()) return std::unexpected(captured);
  return std::unexpected(std::string("invalid port"));
}

// Every JACK MIDI port with `flags` (JackPortIsInput or JackPortIsOutput), by full name.
std::vector<std::string> jack_midi_port_names(jack_client_t* probe, unsigned long flags) {
  std::vector<std::string> names;
  if (const char** ports = jack_get_ports(probe, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
    for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
    jack_free(ports);
  }
  return names;
}

// Opens the port and, on JACK, tells the port lists that it is the program's own. RtMidi names it
// "<client>:<short name>" under a client name JACK may have changed, so it is found as the one port of
// that short name and direction that JACK shows after the open and did not before. The probe client is
// never activated, so it does not join the server's graph.
template <typename Port>
std::string open_own_port(Port& port, unsigned int index, const std::string& short_name) {
  jack_client_t* probe = nullptr;
  if (port.getCurrentApi() == RtMidi::UNIX_JACK) probe = jack_client_open("lumetra", JackNoStartServer, nullptr);
  if (probe == nullptr) {
    port.openPort(index, short_name);
    return {};
  }
  const unsigned long flags = std::is_same_v<Port, RtMidiIn> ? JackPortIsInput : JackPortIsOutput;
  const std::vector<std::string> before = jack_midi_port_names(probe, flags);
  port.openPort(index, short_name);
  std::string own;
  for (std::string& name : jack_midi_port_names(probe, flags)) {
    if (!port.isPortOpen() || !name.ends_with(":" + short_name) || std::ranges::find(before, name) != before.end())
      continue;
    own = std::move(name);
    add_own_jack_port(own);
    break;
  }
  jack_client_close(probe);
  return own;
}

void on_rtmidi_input(double timestamp, std::vector<unsigned char>* message, void* data) {
  const auto& callback = *static_cast<const MidiInputCallback*>(data);
  if (message != nullptr) callback(timestamp, std::span<const std::uint8_t>(message->data(), message->size()));
}

}  // namespace

struct MidiInputPort::Impl {
  std::unique_ptr<RtMidiIn> port;
  MidiInputCallback callback;
  std::string captured;
  std::string ownJackPort;
};

struct MidiOutputPort::Impl {
  std::unique_ptr<RtMidiOut> port;
  std::string captured;
  std::string ownJackPort;
};

MidiInputPort::MidiInputPort(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MidiInputPort::~MidiInputPort() { close(); }

void MidiInputPort::close() {
  if (!impl_ || !impl_->port) return;
  // Closed first: a message arriving while the callback is being cancelled would otherwise find
  // the layer's callback already cleared and call through a null pointer.
  try {
    impl_->port->closePort();
    impl_->port->cancelCallback();
  } catch (const RtMidiError&) {
  }
  impl_->port.reset();
  remove_own_jack_port(impl_->ownJackPort);
}

MidiOutputPort::MidiOutputPort(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MidiOutputPort::~MidiOutputPort() { close(); }

std::expected<void, std::string> MidiOutputPort::send(std::span<const std::uint8_t> message) {
  if (!impl_ || !impl_->port) return std::unexpected(std::string("the MIDI output port is closed"));
  impl_->captured.clear();
  try {
    impl_->port->sendMessage(message.data(), message.size());
  } catch (const RtMidiError& error) {
    return std::unexpected(error.getMessage());
  }
  if (!impl_->captured.empty()) return std::unexpected(impl_->captured);
  return {};
}

void MidiOutputPort::reset() {
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    const std::uint8_t all_notes_off[] = {static_cast<std::uint8_t>(0xB0 | channel), 123, 0};
    (void)send(all_notes_off);
  }
}

void MidiOutputPort::close() {
  if (!impl_ || !impl_->port) return;
  try {
    impl_->port->closePort();
  } catch (const RtMidiError&) {
  }
  impl_->port.reset();
  remove_own_jack_port(impl_->ownJackPort);
}

std::expected<std::unique_ptr<MidiInputPort>, std::string> open_midi_input(const std::string& name,
                                                                            MidiInputCallback callback) {
  auto impl = std::make_unique<MidiInputPort::Impl>();
  impl->callback = std::move(callback);
  try {
    impl->port = open_rtmidi_client<RtMidiIn>();
    if (!impl->port) return std::unexpected(std::string("invalid port"));
    impl->port->setErrorCallback(&capture_midi_error, &impl->captured);
    auto index = port_index(*impl->port, name, impl->captured);
    if (!index) return std::unexpected(index.error());
    // Every kind of message: system exclusive (full frames) and timing (quarter frames) included.
    impl->port->ignoreTypes(false, false, false);
    impl->port->setCallback(&on_rtmidi_input, &impl->callback);
    impl->ownJackPort = open_own_port(*impl->port, *index, "mtc in");
    if (!impl->captured.empty()) return std::unexpected(impl->captured);
    if (!impl->port->isPortOpen()) return std::unexpected(std::string("could not open the MIDI input port"));
  } catch (const RtMidiError& error) {
    return std::unexpected(error.getMessage());
  }
  return std::make_unique<MidiInputPort>(std::move(impl));
}

std::expected<std::unique_ptr<MidiOutputPort>, std::string> open_midi_output(const std::string& name) {
  auto impl = std::make_unique<MidiOutputPort::Impl>();
  try {
    impl->port = open_rtmidi_client<RtMidiOut>();
    if (!impl->port) return std::unexpected(std::string("invalid port"));
    impl->port->setErrorCallback(&capture_midi_error, &impl->captured);
    auto index = port_index(*impl->port, name, impl->captured);
    if (!index) return std::unexpected(index.error());
    impl->ownJackPort = open_own_port(*impl->port, *index, "mtc out");
    if (!impl->captured.empty()) return std::unexpected(impl->captured);
    if (!impl->port->isPortOpen()) return std::unexpected(std::string("could not open the MIDI output port"));
  } catch (const RtMidiError& error) {
    return std::unexpected(error.getMessage());
  }
  return std::make_unique<MidiOutputPort>(std::move(impl));
}

}  // namespace lumetra
