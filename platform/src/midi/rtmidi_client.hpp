#pragma once

// RtMidi clients for the MIDI layer's own .cpp files only: the one place that picks the MIDI system.

#include <memory>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <rtmidi/RtMidi.h>
#pragma GCC diagnostic pop

namespace lumetra::midi_detail {

/// With an error callback set RtMidi reports instead of throwing; warnings (such as a missing JACK
/// server) are dropped, the first real error is kept in the std::string at `data`.
inline void capture_midi_error(RtMidiError::Type type, const std::string& text, void* data) {
  auto& captured = *static_cast<std::string*>(data);
  if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
  if (captured.empty()) captured = text;
}

/// A client of the ALSA sequencer; nothing where there is none.
template <typename Port>
std::unique_ptr<Port> open_alsa_client() {
  try {
    return std::make_unique<Port>(RtMidi::LINUX_ALSA, "lumetra");
  } catch (const RtMidiError&) {
    return nullptr;
  }
}

/// A client of the ALSA sequencer, or of JACK where there is none; nothing when neither is there.
/// A default-constructed client throws where no ALSA sequencer exists, so the API is always named.
template <typename Port>
std::unique_ptr<Port> open_rtmidi_client() {
  if (auto alsa = open_alsa_client<Port>()) return alsa;
  try {
    // Not the audio client's name: a listing open while the output opens would push that to "lumetra-01".
    return std::make_unique<Port>(RtMidi::UNIX_JACK, "lumetra-midi-list");
  } catch (const RtMidiError&) {
    return nullptr;
  }
}

}  // namespace lumetra::midi_detail
