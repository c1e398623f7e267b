/*
 * Answers the audio host calls from a FakeHostSetup held in memory. Outputs are addressed by their
 * index and inputs by their index above kInputBase; device() turns either id back into its
 * description. Each output stream that is built leaves its error callback and configuration in the
 * shared FakeStreams, where a test can raise errors and count the streams still alive. The data
 * callback is dropped, so no samples are ever asked for.
 */
#include "fake_audio_host.hpp"

#include <thread>

namespace lumetra::test {
namespace {

// Outputs and inputs share one id space: input 1 has id 1001. A setup must stay at 1000 outputs or
// fewer, since id 1000 already means input 0.
constexpr std::uint64_t kInputBase = 1000;

class FakeStream final : public AudioStream {
 public:
  FakeStream(std::shared_ptr<FakeStreams> streams, std::optional<std::string> start_error)
      : streams_(std::move(streams)), start_error_(std::move(start_error)) {
    // Atomic because this runs after build_output_stream has released the mutex.
    ++streams_->live;
  }
  ~FakeStream() override { --streams_->live; }
  std::expected<void, std::string> start() override {
    // Fails only after the stream was built and counted, so `live` falls again once the caller
    // destroys it.
    if (start_error_) return std::unexpected(*start_error_);
    return {};
  }

 private:
  // Shared ownership keeps the counter alive for the destructor even if the stream outlives the
  // host.
  std::shared_ptr<FakeStreams> streams_;
  std::optional<std::string> start_error_;
};

}  // namespace

FakeDevice fake_device(std::string name) {
  FakeDevice device;
  device.name = std::move(name);
  return device;
}

FakeDevice fake_device(std::string name, std::optional<DeviceConfig> config) {
  FakeDevice device = fake_device(std::move(name));
  device.config = config;
  return device;
}

void FakeStreams::fail_all(std::string_view text) {
  std::lock_guard lock(mutex);
  // Runs the callbacks with the mutex held, so none may build another stream on these FakeStreams.
  // Entries are not removed when a stream ends, so its callback is still called.
  for (auto& error : errors) error(text);
}

FakeAudioHost::FakeAudioHost(FakeHostSetup setup, std::shared_ptr<FakeStreams> streams)
    : setup_(std::move(setup)), streams_(std::move(streams)) {}

const FakeDevice& FakeAudioHost::device(AudioDevice device) const {
  // An id the setup does not have throws std::out_of_range from at() instead of returning an error
  // text.
  return device.id >= kInputBase ? setup_.inputs.at(device.id - kInputBase) : setup_.outputs.at(device.id);
}

std::expected<std::optional<AudioDevice>, std::string> FakeAudioHost::default_output_device() {
  // An index past the list means no default, so an empty setup with the usual 0 gives nullopt, not
  // an error.
  if (!setup_.default_output || *setup_.default_output >= setup_.outputs.size()) return std::nullopt;
  return AudioDevice{*setup_.default_output};
}

std::expected<std::vector<AudioDevice>, std::string> FakeAudioHost::output_devices() {
  if (setup_.output_list_error) return std::unexpected(*setup_.output_list_error);
  std::vector<AudioDevice> devices;
  for (std::uint64_t id = 0; id < setup_.outputs.size(); ++id) devices.push_back({id});
  return devices;
}

std::expected<std::vector<AudioDevice>, std::string> FakeAudioHost::input_devices() {
  if (setup_.input_list_error) return std::unexpected(*setup_.input_list_error);
  std::vector<AudioDevice> devices;
  for (std::uint64_t id = 0; id < setup_.inputs.size(); ++id) devices.push_back({kInputBase + id});
  return devices;
}

std::expected<std::string, std::string> FakeAudioHost::device_name(AudioDevice id) {
  const FakeDevice& found = device(id);
  if (found.name_error) return std::unexpected(*found.name_error);
  return found.name;
}

std::expected<DeviceConfig, std::string> FakeAudioHost::default_output_config(AudioDevice id) {
  const FakeDevice& found = device(id);
  if (!found.config) return std::unexpected(found.config_error);
  return *found.config;
}

std::expected<DeviceConfig, std::string> FakeAudioHost::default_input_config(AudioDevice id) {
  return default_output_config(id);
}

std::expected<std::vector<ConfigRange>, std::string> FakeAudioHost::supported_output_configs(AudioDevice id) {
  if (setup_.ranges_error) return std::unexpected(*setup_.ranges_error);
  return device(id).ranges;
}

std::expected<std::unique_ptr<AudioStream>, std::string> FakeAudioHost::build_output_stream(
    AudioDevice, const StreamConfig& config, OutputDataCallback, StreamErrorCallback error) {
  // Sleeps before taking the mutex, so a slow open does not hold up fail_all; a failing build is
  // delayed too.
  std::this_thread::sleep_for(setup_.build_delay);
  if (setup_.build_error) return std::unexpected(*setup_.build_error);
  {
    std::lock_guard lock(streams_->mutex);
    streams_->errors.push_back(std::move(error));
    streams_->configs.push_back(config);
  }
  return std::make_unique<FakeStream>(streams_, setup_.start_error);
}

std::expected<std::unique_ptr<AudioStream>, std::string> FakeAudioHost::build_input_stream(AudioDevice,
                                                                                           const StreamConfig&,
                                                                                           InputDataCallback,
                                                                                           StreamErrorCallback) {
  return std::unexpected(std::string("input streams are not faked"));
}

}  // namespace lumetra::test
