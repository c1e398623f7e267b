#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "devices/device_inventory.hpp"
#include "json/json_writer.hpp"

namespace lumetra {

/// Writes the member `key` of the open object: a list of devices, each with the keys "index",
/// "name", "channels", "sampleRate" in this order.
void write_device_list(JsonWriter& writer, std::string_view key, const std::vector<AudioDeviceInfo>& devices);

/// The `device_inventory` reply: compact JSON with the keys "outputs", "inputs", "midi" ("inputs",
/// "outputs") and "supportsVirtualMidi" in this order.
std::string device_inventory_json(const DeviceInventory& inventory);

}  // namespace lumetra
