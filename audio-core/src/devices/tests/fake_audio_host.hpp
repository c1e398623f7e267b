#pragma once

// An audio host whose devices and failures a test describes; its streams never call back on their
// own, so commands stay queued and a test can raise a device error at will.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_host.hpp"

namespace lumetra::test {

/// One device of the fake host. A missing configuration fails with its error text.
struct FakeDevice {
  std::string name;
  std::optional<std::string> name_error;
  std::optional<DeviceConfig> config = DeviceConfig{2, 48000, SampleFormat::F32};
  std::string config_error = "The requested device is no longer available. For example, it has been unplugged.";
  std::vector<ConfigRange> ranges = {{2, SampleFormat::F32, 44100, 96000}};
};

/// A working two-channel 48 kHz f32 device called `name`.
FakeDevice fake_device(std::string name);
/// The same with the default configuration `config`, or a failing one for none.
FakeDevice fake_device(std::string name, std::optional<DeviceConfig> config);

/// What the fake host has and which of its calls fail.
struct FakeHostSetup {
  std::vector<FakeDevice> outputs;
  std::vector<FakeDevice> inputs;
  std::optional<std::size_t> default_output = 0;
  std::optional<std::string> output_list_error;
  std::optional<std::string> input_list_error;
  std::optional<std::string> ranges_error;
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;
  /// How long building a stream takes (a device slow to open).
  std::chrono::milliseconds build_delay{0};
};

/// What the streams of a fake host went through; shared with the test.
struct FakeStreams {
  std::mutex mutex;
  std::vector<StreamErrorCallback> errors;
  std::vector<StreamConfig> configs;
  std::atomic<int> live{0};
  /// Raises a device error on every stream built so far.
  void fail_all(std::string_view text = "device gone");
};

class FakeAudioHost final : public AudioHost {
 public:
  FakeAudioHost(FakeHostSetup setup, std::shared_ptr<FakeStreams> streams);

  std::expected<std::optional<AudioDevice>, std::string> default_output_device() override;
  std::expected<std::vector<AudioDevice>, std::string> output_devices() override;
  std::expected<std::vector<AudioDevice>, std::string> input_devices() override;
  std::expected<std::string, std::string> device_name(AudioDevice device) override;
  std::expected<DeviceConfig, std::string> default_output_config(AudioDevice device) override;
  std::expected<DeviceConfig, std::string> default_input_config(AudioDevice device) override;
  std::expected<std::vector<ConfigRange>, std::string> supported_output_configs(AudioDevice device) override;
  std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(AudioDevice device,
                                                                               const StreamConfig& config,
                                                                               OutputDataCallback data,
                                                                               StreamErrorCallback error) override;
  std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(AudioDevice device,
                                                                              const StreamConfig& config,
                                                                              InputDataCallback data,
                                                                              StreamErrorCallback error) override;

 private:
  const FakeDevice& device(AudioDevice device) const;

  FakeHostSetup setup_;
  std::shared_ptr<FakeStreams> streams_;
};

}  // namespace lumetra::test
