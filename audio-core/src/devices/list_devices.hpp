#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_host.hpp"
#include "devices/device_inventory.hpp"

namespace lumetra {

/// Lists output devices, input devices and MIDI ports anew on every call; opens nothing and keeps
/// nothing. Blocking (as long as the device systems take); call from a worker thread.
std::expected<DeviceInventory, std::string> list_devices(AudioHost& host);

/// `list_devices` on the program's own audio host.
std::expected<DeviceInventory, std::string> list_devices();

/// The next listable output device of `devices` from `position` on; every device passed over takes a
/// position, so a device whose default configuration cannot be read leaves a gap. Blocking.
std::optional<AudioDeviceInfo> next_output_device(AudioHost& host, const std::vector<AudioDevice>& devices,
                                                  std::size_t& position);

/// The same walk over input devices with their default input configuration. Blocking.
std::optional<AudioDeviceInfo> next_input_device(AudioHost& host, const std::vector<AudioDevice>& devices,
                                                 std::size_t& position);

}  // namespace lumetra
