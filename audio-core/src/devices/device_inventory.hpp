#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumetra {

/// One audio device as the inventory reports it.
struct AudioDeviceInfo {
  /// Position among the devices of its direction, counting those left out; meaningful in one reply only.
  std::uint64_t index = 0;
  /// The device layer's name for it; empty when the name cannot be read.
  std::string name;
  /// Channel count of the default configuration.
  std::uint16_t channels = 0;
  /// Sample rate of the default configuration, in hertz.
  std::uint32_t sampleRate = 0;

  bool operator==(const AudioDeviceInfo&) const = default;
};

/// Names of the MIDI ports, each list in the MIDI layer's order.
struct MidiPortNames {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

/// What the operator can choose in the audio and timecode settings. Nothing is sorted or de-duplicated.
struct DeviceInventory {
  std::vector<AudioDeviceInfo> outputs;
  std::vector<AudioDeviceInfo> inputs;
  MidiPortNames midi;
  /// Always false: the program makes no MIDI port of its own.
  bool supportsVirtualMidi = false;
};

}  // namespace lumetra
