/*
 * Opens MIDI ports by name and carries their messages over one of two backends: RtMidi on the ALSA
 * sequencer, or the JACK client when no ALSA client can be made. A successful open fills an Impl
 * with one backend and hands it to the port object, whose methods then go to whichever pointer is
 * set. Errors that RtMidi reports through its callback land in the Impl's captured string, so that
 * string is checked after the calls that may fail; thrown errors are turned into the same kind of
 * text.
 */
#include "midi/midi_connection.hpp"

#include <vector>

#include "midi/jack_midi_client.hpp"
#include "midi/rtmidi_client.hpp"

namespace lumetra {
namespace {

using midi_detail::capture_midi_error;
using midi_detail::JackMidiClient;
using midi_detail::open_alsa_client;

// The index of the port named `name` in this client's own view of the ports.
template <typename Port>
std::expected<unsigned int, std::string> port_index(Port& port, const std::string& name, std::string& captured) {
  const unsigned int count = port.getPortCount();
  // The first match wins when several ports share a name. A captured error ends the search and is
  // returned in place of "invalid port".
  for (unsigned int index = 0; index < count && captured.empty(); ++index) {
    if (port.getPortName(index) == name) return index;
  }
  if (!captured.empty()) return std::unexpected(captured);
  return std::unexpected(std::string("invalid port"));
}

// The sequencer hands each message on as it arrives (the layer's own timestamp counts from the
// previous message).
void on_rtmidi_input(double /*timestamp*/, std::vector<unsigned char>* message, void* data) {
  const auto& callback = *static_cast<const MidiInputCallback*>(data);
  if (message != nullptr) callback(0.0, std::span<const std::uint8_t>(message->data(), message->size()));
}

}  // namespace

// On the ALSA sequencer through RtMidi; where there is none, on JACK through a client of our own
// (midi/jack_midi_client.hpp says why).
struct MidiInputPort::Impl {
  MidiInputCallback callback;  // first, so that it outlives both ports
  // RtMidi keeps a pointer to this string for its error callback, so it too is declared before the
  // port.
  std::string captured;
  std::unique_ptr<RtMidiIn> port;
  std::unique_ptr<JackMidiClient> jack;
};

struct MidiOutputPort::Impl {
  std::unique_ptr<RtMidiOut> port;
  std::unique_ptr<JackMidiClient> jack;
  std::string captured;
};

MidiInputPort::MidiInputPort(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MidiInputPort::~MidiInputPort() { close(); }

// The Impl stays in place with both backend pointers null, which is why a second call, or the
// destructor after an explicit close, finds nothing to do.
void MidiInputPort::close() {
  if (!impl_) return;
  if (impl_->jack) {
    impl_->jack->close();
    impl_->jack.reset();
  }
  if (!impl_->port) return;
  // Closed first: a message arriving while the callback is being cancelled would otherwise find
  // the layer's callback already cleared and call through a null pointer.
  try {
    impl_->port->closePort();
    impl_->port->cancelCallback();
  } catch (const RtMidiError&) {
  }
  impl_->port.reset();
}

MidiOutputPort::MidiOutputPort(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MidiOutputPort::~MidiOutputPort() { close(); }

std::expected<void, std::string> MidiOutputPort::send(std::span<const std::uint8_t> message) {
  if (impl_ && impl_->jack) return impl_->jack->send(message);
  if (!impl_ || !impl_->port) return std::unexpected(std::string("the MIDI output port is closed"));
  // An error left by an earlier send would otherwise be reported for this message.
  impl_->captured.clear();
  try {
    impl_->port->sendMessage(message.data(), message.size());
  } catch (const RtMidiError& error) {
    return std::unexpected(error.getMessage());
  }
  // With an error callback set RtMidi returns normally after a failure, so only an empty string
  // means success.
  if (!impl_->captured.empty()) return std::unexpected(impl_->captured);
  return {};
}

// Results are dropped, so a failure on one channel does not keep the others from being tried.
void MidiOutputPort::reset() {
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    // Control Change carries the channel in its low four bits, and controller 123 is All Notes
    // Off: channel index 9 gives the bytes 0xB9, 123, 0.
    const std::uint8_t all_notes_off[] = {static_cast<std::uint8_t>(0xB0 | channel), 123, 0};
    (void)send(all_notes_off);
  }
}

void MidiOutputPort::close() {
  if (!impl_) return;
  if (impl_->jack) {
    impl_->jack->close();
    impl_->jack.reset();
  }
  if (!impl_->port) return;
  try {
    impl_->port->closePort();
  } catch (const RtMidiError&) {
  }
  impl_->port.reset();
}

std::expected<std::unique_ptr<MidiInputPort>, std::string> open_midi_input(const std::string& name,
                                                                            MidiInputCallback callback) {
  auto impl = std::make_unique<MidiInputPort::Impl>();
  // Stored before either backend opens, because both are given the address of this member. The
  // Impl lives on the heap, so moving its unique_ptr into the port object leaves that address
  // valid.
  impl->callback = std::move(callback);
  try {
    impl->port = open_alsa_client<RtMidiIn>();
    if (!impl->port) {
      auto jack = midi_detail::open_jack_midi_input(name, "mtc in", &impl->callback);
      if (!jack) return std::unexpected(jack.error());
      impl->jack = std::move(*jack);
      return std::make_unique<MidiInputPort>(std::move(impl));
    }
    impl->port->setErrorCallback(&capture_midi_error, &impl->captured);
    auto index = port_index(*impl->port, name, impl->captured);
    if (!index) return std::unexpected(index.error());
    // Every kind of message: system exclusive (full frames) and timing (quarter frames) included.
    impl->port->ignoreTypes(false, false, false);
    // Set before the port opens, so that the first message already finds its callback.
    impl->port->setCallback(&on_rtmidi_input, &impl->callback);
    impl->port->openPort(*index, "mtc in");
    if (!impl->captured.empty()) return std::unexpected(impl->captured);
    // Catches an open that failed without reporting an error.
    if (!impl->port->isPortOpen()) return std::unexpected(std::string("could not open the MIDI input port"));
  } catch (const RtMidiError& error) {
    return std::unexpected(error.getMessage());
  }
  return std::make_unique<MidiInputPort>(std::move(impl));
}

std::expected<std::unique_ptr<MidiOutputPort>, std::string> open_midi_output(const std::string& name) {
  auto impl = std::make_unique<MidiOutputPort::Impl>();
  try {
    impl->port = open_alsa_client<RtMidiOut>();
    if (!impl->port) {
      auto jack = midi_detail::open_jack_midi_output(name, "mtc out");
      if (!jack) return std::unexpected(jack.error());
      impl->jack = std::move(*jack);
      return std::make_unique<MidiOutputPort>(std::move(impl));
    }
    // Set before the ports are listed, so that errors from the listing are captured as well.
    impl->port->setErrorCallback(&capture_midi_error, &impl->captured);
    auto index = port_index(*impl->port, name, impl->captured);
    if (!index) return std::unexpected(index.error());
    impl->port->openPort(*index, "mtc out");
    if (!impl->captured.empty()) return std::unexpected(impl->captured);
    if (!impl->port->isPortOpen()) return std::unexpected(std::string("could not open the MIDI output port"));
  } catch (const RtMidiError& error) {
    return std::unexpected(error.getMessage());
  }
  return std::make_unique<MidiOutputPort>(std::move(impl));
}

}  // namespace lumetra
