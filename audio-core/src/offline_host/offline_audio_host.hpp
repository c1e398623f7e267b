#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/audio_host.hpp"

namespace lumetra {

/// One device of the offline host, with the faults it should report.
struct OfflineDevice {
  std::string name{};
  /// Default output configuration; none for a device that only captures.
  std::optional<DeviceConfig> output{};
  /// Default input configuration; none for a device that only plays.
  std::optional<DeviceConfig> input{};
  std::vector<ConfigRange> outputRanges{};
  std::optional<std::string> nameError{};
  std::optional<std::string> configError{};
  std::optional<std::string> rangesError{};
  std::optional<std::string> buildError{};
  std::optional<std::string> startError{};
  /// Building a stream on this device blocks this long first.
  std::chrono::milliseconds buildDelay{0};
};

/// Interleaved samples of one rendered block, in the stream's sample type.
using OfflineBlock = std::variant<std::vector<float>, std::vector<std::int16_t>, std::vector<std::uint16_t>>;

/// An audio host without a device: streams run only when the test asks, block by block, on the
/// test's thread, so everything behind the callbacks is deterministic. Safe to drive from one thread
/// while another builds and releases streams.
class OfflineAudioHost final : public AudioHost {
 public:
  /// `defaultOutput` is an index into `devices`, or none for a system without a default output.
  explicit OfflineAudioHost(std::vector<OfflineDevice> devices, std::optional<std::size_t> defaultOutput = 0);
  ~OfflineAudioHost() override;

  /// When set, listing devices fails with this text.
  void set_list_error(std::optional<std::string> text);
  /// The next `count` device queries (the default output or a listing) find no device at all, as when a
  /// busy device system cannot make its probe at that moment.
  void miss_probes(unsigned count);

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

  /// The configuration of the newest started output stream, waiting for one until `timeout`.
  std::optional<StreamConfig> wait_for_output(std::chrono::milliseconds timeout);
  /// Calls the newest started output stream's data callback for `frames` frames; none without one.
  std::optional<OfflineBlock> render(std::size_t frames);
  /// Hands `samples` (whole frames) to the newest started input stream; false without one.
  bool capture(const OfflineBlock& samples);
  /// Calls the error callback of every output stream with `text`.
  void fail_outputs(std::string_view text);
  /// Number of streams built and not yet released.
  std::size_t live_streams();

  struct Stream;

 private:
  std::expected<const OfflineDevice*, std::string> find(AudioDevice device) const;
  void release(Stream* stream);
  bool probe_missed();  // with `mutex_` held

  std::vector<OfflineDevice> devices_;
  std::optional<std::size_t> default_output_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> list_error_;
  unsigned missed_probes_ = 0;
  std::vector<Stream*> streams_;
};

}  // namespace lumetra
