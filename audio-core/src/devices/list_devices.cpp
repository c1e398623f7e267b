/*
 * Collects the output devices, input devices and MIDI ports into one inventory. Both audio
 * directions share a single walk that differs only in the configuration it reads. The steps run in
 * a fixed order, and the first one that fails ends the listing with its error text, so a caller
 * never gets a partial inventory.
 */
#include "devices/list_devices.hpp"

#include "midi/midi_lock.hpp"
#include "midi/midi_ports.hpp"
#include "audio/backend_error.hpp"
#include "audio/rtaudio_host.hpp"

namespace lumetra {
namespace {

// `position` moves on before the device is read, so an unreadable one is passed over and the next
// call resumes behind the last result. If the second of three devices has no configuration, the
// calls return index 0, index 2, then nothing.
template <typename ReadConfig>
std::optional<AudioDeviceInfo> next_device(AudioHost& host, const std::vector<AudioDevice>& devices,
                                           std::size_t& position, ReadConfig read_config) {
  while (position < devices.size()) {
    const std::size_t index = position++;
    auto config = read_config(devices[index]);
    if (!config) continue;
    auto name = host.device_name(devices[index]);
    // A failed name read does not drop the device; it is listed with an empty name.
    return AudioDeviceInfo{index, name ? *name : std::string(), config->channels, config->sample_rate};
  }
  return std::nullopt;
}

}  // namespace

std::optional<AudioDeviceInfo> next_output_device(AudioHost& host, const std::vector<AudioDevice>& devices,
                                                  std::size_t& position) {
  return next_device(host, devices, position, [&](AudioDevice device) { return host.default_output_config(device); });
}

std::optional<AudioDeviceInfo> next_input_device(AudioHost& host, const std::vector<AudioDevice>& devices,
                                                 std::size_t& position) {
  return next_device(host, devices, position, [&](AudioDevice device) { return host.default_input_config(device); });
}

std::expected<DeviceInventory, std::string> list_devices(AudioHost& host) {
  DeviceInventory inventory;

  auto outputs = host.output_devices();
  if (!outputs) return std::unexpected(backend_error_text(outputs.error()));
  std::size_t position = 0;
  while (auto device = next_output_device(host, *outputs, position)) inventory.outputs.push_back(std::move(*device));

  // A fresh enumeration for the inputs, as devices may have come or gone meanwhile.
  auto inputs = host.input_devices();
  if (!inputs) return std::unexpected(backend_error_text(inputs.error()));
  // Indexes count per direction, so the second walk starts from zero again.
  position = 0;
  while (auto device = next_input_device(host, *inputs, position)) inventory.inputs.push_back(std::move(*device));

  // Checked before any port is listed; a failure here also discards the audio devices already
  // found.
  if (auto lock = check_midi_lock(); !lock) return std::unexpected(lock.error());
  auto midi_inputs = list_midi_ports(MidiDirection::Input);
  if (!midi_inputs) return std::unexpected(midi_inputs.error());
  auto midi_outputs = list_midi_ports(MidiDirection::Output);
  if (!midi_outputs) return std::unexpected(midi_outputs.error());
  inventory.midi = {std::move(*midi_inputs), std::move(*midi_outputs)};
  inventory.supportsVirtualMidi = false;
  return inventory;
}

std::expected<DeviceInventory, std::string> list_devices() {
  auto host = make_system_audio_host();
  if (!host) return std::unexpected(host.error());
  // `host` owns the audio host until the return, and the inventory holds only values, so nothing
  // refers to it afterwards.
  return list_devices(**host);
}

}  // namespace lumetra
