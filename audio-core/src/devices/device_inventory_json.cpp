/*
 * Turns a device inventory into its JSON reply, walking the lists in their stored order with one
 * writer that both functions share.
 */
#include "devices/device_inventory_json.hpp"

namespace lumetra {

// An empty list still writes its key, with an empty array.
void write_device_list(JsonWriter& writer, std::string_view key, const std::vector<AudioDeviceInfo>& devices) {
  write_key(writer, key);
  begin_array(writer);
  for (const AudioDeviceInfo& device : devices) {
    write_element(writer);
    begin_object(writer);
    write_u64_field(writer, "index", device.index);
    write_string_field(writer, "name", device.name);
    write_u64_field(writer, "channels", device.channels);
    write_u64_field(writer, "sampleRate", device.sampleRate);
    end_object(writer);
  }
  end_array(writer);
}

std::string device_inventory_json(const DeviceInventory& inventory) {
  JsonWriter writer;
  begin_object(writer);
  write_device_list(writer, "outputs", inventory.outputs);
  write_device_list(writer, "inputs", inventory.inputs);
  // Nested, so its "inputs" and "outputs" do not clash with the outer keys.
  write_key(writer, "midi");
  begin_object(writer);
  write_string_list_field(writer, "inputs", inventory.midi.inputs);
  write_string_list_field(writer, "outputs", inventory.midi.outputs);
  end_object(writer);
  write_bool_field(writer, "supportsVirtualMidi", inventory.supportsVirtualMidi);
  end_object(writer);
  // Moved explicitly, as returning a member would copy it.
  return std::move(writer.out);
}

}  // namespace lumetra
