#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumetra {

/// Sample types an audio device can report; streams are built only for F32, I16 and U16.
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

/// Short name of a sample format ("i16", "f32" …), as error texts show it.
constexpr std::string_view sample_format_name(SampleFormat format) noexcept {
  constexpr std::string_view names[] = {"i8", "i16", "i24", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64"};
  return names[static_cast<std::uint8_t>(format)];
}

/// One device as the host knows it; `id` means something only to the host that listed it.
struct AudioDevice {
  std::uint64_t id = 0;
};

/// A device's default configuration for one direction.
struct DeviceConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

/// One supported configuration range: rates from `min_rate` to `max_rate`, both inclusive.
struct ConfigRange {
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
};

/// What a stream is built with; no `buffer_frames` means the device's default buffer size.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> buffer_frames;
};

/// Output data callback, one alternative per sample type; the alternative chosen picks the stream's
/// sample type. Called on the host's real-time thread with an interleaved buffer to fill completely.
using OutputDataCallback =
    std::variant<std::function<void(std::span<float>)>, std::function<void(std::span<std::int16_t>)>,
                 std::function<void(std::span<std::uint16_t>)>>;

/// Input data callback, one alternative per sample type, called on the host's capture thread with
/// an interleaved buffer of whole frames.
using InputDataCallback =
    std::variant<std::function<void(std::span<const float>)>, std::function<void(std::span<const std::int16_t>)>,
                 std::function<void(std::span<const std::uint16_t>)>>;

/// Stream error callback, called on the stream's real-time thread with the host's error text.
using StreamErrorCallback = std::function<void(std::string_view)>;

/// A built stream. Destroying it stops and releases it; once the destructor returns, no callback of
/// it runs any more.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  /// Starts the callbacks. Blocks while the host starts the device.
  virtual std::expected<void, std::string> start() = 0;
};

/// The audio device layer. Every fallible call returns the host's own error text, which reaches the
/// operator unchanged. A host is used from one thread at a time; its calls may block.
class AudioHost {
 public:
  virtual ~AudioHost() = default;

  /// The system's default output device, or none.
  virtual std::expected<std::optional<AudioDevice>, std::string> default_output_device() = 0;
  /// Active output devices in the host's order.
  virtual std::expected<std::vector<AudioDevice>, std::string> output_devices() = 0;
  /// Active input devices in the host's order.
  virtual std::expected<std::vector<AudioDevice>, std::string> input_devices() = 0;
  /// The device's friendly name.
  virtual std::expected<std::string, std::string> device_name(AudioDevice device) = 0;
  /// The device's default output configuration.
  virtual std::expected<DeviceConfig, std::string> default_output_config(AudioDevice device) = 0;
  /// The device's default input configuration.
  virtual std::expected<DeviceConfig, std::string> default_input_config(AudioDevice device) = 0;
  /// The device's supported output configuration ranges.
  virtual std::expected<std::vector<ConfigRange>, std::string> supported_output_configs(AudioDevice device) = 0;
  /// Builds (does not start) an output stream whose sample type is the callback's alternative.
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(AudioDevice device,
                                                                                       const StreamConfig& config,
                                                                                       OutputDataCallback data,
                                                                                       StreamErrorCallback error) = 0;
  /// Builds (does not start) an input stream whose sample type is the callback's alternative.
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(AudioDevice device,
                                                                                      const StreamConfig& config,
                                                                                      InputDataCallback data,
                                                                                      StreamErrorCallback error) = 0;
  /// True when the input and output buffers of one cycle hold the same instants (JACK runs every
  /// client on one cycle): a capture's first sample is then at its callback's time. Otherwise a
  /// capture's last sample is the one taken just before its callback.
  virtual bool cycle_aligned() const { return false; }
};

}  // namespace lumetra
