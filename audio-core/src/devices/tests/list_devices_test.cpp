/*
 * Checks what list_devices makes of a host's devices and errors, and the exact text
 * device_inventory_json writes. The listing tests describe a host in a FakeHostSetup, pass it
 * through list_on and compare the inventory or the error that comes back. The JSON test fills a
 * DeviceInventory by hand, so it depends on neither the host nor the listing.
 */
#include <gtest/gtest.h>

#include "devices/device_inventory_json.hpp"
#include "devices/list_devices.hpp"
#include "fake_audio_host.hpp"

namespace lumetra {
namespace {

using test::FakeAudioHost;
using test::FakeDevice;
using test::FakeHostSetup;
using test::fake_device;

// The host is gone when this returns, so the tests judge only the returned inventory or error.
std::expected<DeviceInventory, std::string> list_on(FakeHostSetup setup) {
  FakeAudioHost host(std::move(setup), std::make_shared<test::FakeStreams>());
  return list_devices(host);
}

TEST(ListDevices, ADeviceWithoutADefaultConfigurationLeavesAGapAndAnUnreadableNameIsEmpty) {
  FakeHostSetup setup;
  // "Broken" stands between working devices to show that it is left out without renumbering: the
  // expected indices are 0, 2 and 3. The two "Twin" entries must both survive, told apart by their
  // configurations.
  setup.outputs = {fake_device("Speakers"), fake_device("Broken", std::nullopt),
                   fake_device("Twin", DeviceConfig{8, 96000, SampleFormat::I16}), fake_device("Twin")};
  setup.inputs = {fake_device("Unnamed", DeviceConfig{1, 44100, SampleFormat::F32}), fake_device("Mic")};
  // Only the name fails here; the configuration is still readable, so this input must stay in the
  // list, unlike "Broken".
  setup.inputs[0].name_error = "name unreadable";
  auto inventory = list_on(setup);
  ASSERT_TRUE(inventory) << inventory.error();
  const std::vector<AudioDeviceInfo> outputs = {
      {0, "Speakers", 2, 48000}, {2, "Twin", 8, 96000}, {3, "Twin", 2, 48000}};
  // Indices are positions within the input list, starting at 0, although the fake host's input ids
  // start at 1000.
  const std::vector<AudioDeviceInfo> inputs = {{0, "", 1, 44100}, {1, "Mic", 2, 48000}};
  EXPECT_EQ(inventory->outputs, outputs);
  EXPECT_EQ(inventory->inputs, inputs);
  EXPECT_FALSE(inventory->supportsVirtualMidi);
}

TEST(ListDevices, NoDevicesIsNoError) {
  auto inventory = list_on({});
  ASSERT_TRUE(inventory) << inventory.error();
  EXPECT_TRUE(inventory->outputs.empty());
  EXPECT_TRUE(inventory->inputs.empty());
  EXPECT_FALSE(inventory->supportsVirtualMidi);
}

TEST(ListDevices, AFailedEnumerationGivesTheBackendTextAlone) {
  struct Case {
    const char* what;
    std::optional<std::string> output_error, input_error;
    std::string expected;
  };
  // The prefix must appear exactly once: a bare text gains it, and one that already has it is
  // unchanged. In the second row the outputs can be listed, so an input failure alone must fail
  // the whole inventory.
  const Case cases[] = {
      {"outputs", "enumeration failed", std::nullopt, "A backend-specific error has occurred: enumeration failed"},
      {"inputs after outputs", std::nullopt, "enumeration failed", "A backend-specific error has occurred: enumeration failed"},
      {"already prefixed", "A backend-specific error has occurred: x", std::nullopt,
       "A backend-specific error has occurred: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHostSetup setup;
    setup.outputs = {fake_device("Speakers")};
    setup.output_list_error = c.output_error;
    setup.input_list_error = c.input_error;
    auto inventory = list_on(setup);
    ASSERT_FALSE(inventory);
    EXPECT_EQ(inventory.error(), c.expected);
  }
}

TEST(DeviceInventoryJson, WritesTheKeysInTheirFixedOrderCompact) {
  DeviceInventory inventory;
  // The quotes in the name exercise escaping, and the indices 0 and 2 must be written as given,
  // gap included.
  inventory.outputs = {{0, "Speakers \"A\"", 2, 48000}, {2, "", 8, 96000}};
  inventory.inputs = {{1, "Mic", 1, 44100}};
  inventory.midi = {{"in:1", "in:1"}, {"out"}};
  EXPECT_EQ(device_inventory_json(inventory),
            R"({"outputs":[{"index":0,"name":"Speakers \"A\"","channels":2,"sampleRate":48000},)"
            R"({"index":2,"name":"","channels":8,"sampleRate":96000}],)"
            R"("inputs":[{"index":1,"name":"Mic","channels":1,"sampleRate":44100}],)"
            R"("midi":{"inputs":["in:1","in:1"],"outputs":["out"]},"supportsVirtualMidi":false})");
  EXPECT_EQ(device_inventory_json({}),
            R"({"outputs":[],"inputs":[],"midi":{"inputs":[],"outputs":[]},"supportsVirtualMidi":false})");
}

}  // namespace
}  // namespace lumetra
