/*
 * Stands in for an audio backend with a fixed table of devices whose errors and delays are set in
 * advance, and moves audio only when a caller asks for it. Building a stream copies the device's
 * start error into it and adds a raw pointer to the host's list, while the caller owns the stream
 * itself. Starting it makes it visible to the calls that render, capture or wait, which pick the
 * newest started stream of their direction and run its callback on the calling thread. One mutex
 * covers the stream list and those callbacks, and a stream leaves the list in its destructor, so
 * the host must outlive its streams.
 */
#include "offline_host/offline_audio_host.hpp"

#include <algorithm>
#include <span>
#include <thread>
#include <type_traits>

namespace lumetra {

struct OfflineAudioHost::Stream final : AudioStream {
  OfflineAudioHost* host = nullptr;
  StreamConfig config;
  std::variant<OutputDataCallback, InputDataCallback> data;
  StreamErrorCallback error;
  // Copied from the device at build time; when set, start() fails with this text and the stream
  // stays unstarted, though still listed.
  std::optional<std::string> startError;
  bool started = false;

  std::expected<void, std::string> start() override {
    if (startError) return std::unexpected(*startError);
    std::lock_guard lock(host->mutex_);
    started = true;
    // Wakes wait_for_output(), whose condition depends on the flag just set under the same lock.
    host->changed_.notify_all();
    return {};
  }
  ~Stream() override { host->release(this); }
  bool is_output() const { return std::holds_alternative<OutputDataCallback>(data); }
};

OfflineAudioHost::OfflineAudioHost(std::vector<OfflineDevice> devices, std::optional<std::size_t> defaultOutput)
    : devices_(std::move(devices)), default_output_(defaultOutput) {}

OfflineAudioHost::~OfflineAudioHost() = default;

void OfflineAudioHost::set_list_error(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  list_error_ = std::move(text);
}

// Replaces the remaining count rather than adding to it. After miss_probes(2), the next two
// probes, whether for the default output or for either list, find nothing, and the third answers
// normally.
void OfflineAudioHost::miss_probes(unsigned count) {
  std::lock_guard lock(mutex_);
  missed_probes_ = count;
}

// Uses up one missed probe per call, so callers must already hold mutex_ and call it once per
// query.
bool OfflineAudioHost::probe_missed() {
  if (missed_probes_ == 0) return false;
  --missed_probes_;
  return true;
}

// A device's id is its index in devices_, and the pointer returned points into that vector, so it
// holds only while the vector is left unchanged.
std::expected<const OfflineDevice*, std::string> OfflineAudioHost::find(AudioDevice device) const {
  if (device.id >= devices_.size())
    return std::unexpected("The requested device is no longer available. For example, it has been unplugged.");
  return &devices_[device.id];
}

std::expected<std::optional<AudioDevice>, std::string> OfflineAudioHost::default_output_device() {
  {
    std::lock_guard lock(mutex_);
    if (probe_missed()) return std::optional<AudioDevice>{};
  }
  // A default index outside the table counts as having no default device, not as an error.
  if (!default_output_ || *default_output_ >= devices_.size()) return std::optional<AudioDevice>{};
  return std::optional<AudioDevice>(AudioDevice{*default_output_});
}

std::expected<std::vector<AudioDevice>, std::string> OfflineAudioHost::output_devices() {
  std::lock_guard lock(mutex_);
  // The error is returned before probe_missed() runs, so a failing list call leaves the count of
  // missed probes as it was.
  if (list_error_) return std::unexpected(*list_error_);
  std::vector<AudioDevice> list;
  if (probe_missed()) return list;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].output) list.push_back(AudioDevice{i});
  }
  return list;
}

std::expected<std::vector<AudioDevice>, std::string> OfflineAudioHost::input_devices() {
  std::lock_guard lock(mutex_);
  if (list_error_) return std::unexpected(*list_error_);
  std::vector<AudioDevice> list;
  if (probe_missed()) return list;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].input) list.push_back(AudioDevice{i});
  }
  return list;
}

std::expected<std::string, std::string> OfflineAudioHost::device_name(AudioDevice device) {
  auto found = find(device);
  if (!found) return std::unexpected(found.error());
  if ((*found)->nameError) return std::unexpected(*(*found)->nameError);
  return (*found)->name;
}

std::expected<DeviceConfig, std::string> OfflineAudioHost::default_output_config(AudioDevice device) {
  auto found = find(device);
  if (!found) return std::unexpected(found.error());
  // A configured error wins over the missing direction: an input-only device with configError set
  // reports that error, not the unsupported stream type.
  if ((*found)->configError) return std::unexpected(*(*found)->configError);
  if (!(*found)->output) return std::unexpected("The requested stream type is not supported by the device.");
  return *(*found)->output;
}

std::expected<DeviceConfig, std::string> OfflineAudioHost::default_input_config(AudioDevice device) {
  auto found = find(device);
  if (!found) return std::unexpected(found.error());
  if ((*found)->configError) return std::unexpected(*(*found)->configError);
  if (!(*found)->input) return std::unexpected("The requested stream type is not supported by the device.");
  return *(*found)->input;
}

std::expected<std::vector<ConfigRange>, std::string> OfflineAudioHost::supported_output_configs(AudioDevice device) {
  auto found = find(device);
  if (!found) return std::unexpected(found.error());
  if ((*found)->rangesError) return std::unexpected(*(*found)->rangesError);
  return (*found)->outputRanges;
}

std::expected<std::unique_ptr<AudioStream>, std::string> OfflineAudioHost::build_output_stream(
    AudioDevice device, const StreamConfig& config, OutputDataCallback data, StreamErrorCallback error) {
  auto found = find(device);
  if (!found) return std::unexpected(found.error());
  // The delay passes before mutex_ is taken, so other host calls can proceed during a slow build;
  // a build that is going to fail waits just as long.
  std::this_thread::sleep_for((*found)->buildDelay);
  if ((*found)->buildError) return std::unexpected(*(*found)->buildError);
  auto stream = std::make_unique<Stream>();
  stream->host = this;
  stream->config = config;
  stream->data = std::move(data);
  stream->error = std::move(error);
  stream->startError = (*found)->startError;
  // Declared after the stream, so the lock is released first if the function unwinds; the stream's
  // destructor needs the same mutex in release().
  std::lock_guard lock(mutex_);
  streams_.push_back(stream.get());
  return stream;
}

std::expected<std::unique_ptr<AudioStream>, std::string> OfflineAudioHost::build_input_stream(
    AudioDevice device, const StreamConfig& config, InputDataCallback data, StreamErrorCallback error) {
  auto found = find(device);
  if (!found) return std::unexpected(found.error());
  std::this_thread::sleep_for((*found)->buildDelay);
  if ((*found)->buildError) return std::unexpected(*(*found)->buildError);
  auto stream = std::make_unique<Stream>();
  stream->host = this;
  stream->config = config;
  stream->data = std::move(data);
  stream->error = std::move(error);
  stream->startError = (*found)->startError;
  std::lock_guard lock(mutex_);
  streams_.push_back(stream.get());
  return stream;
}

void OfflineAudioHost::release(Stream* stream) {
  // Taking the lock waits for a callback in progress, so none runs once the stream is gone.
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
  changed_.notify_all();
}

std::optional<StreamConfig> OfflineAudioHost::wait_for_output(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  Stream* found = nullptr;
  changed_.wait_for(lock, timeout, [&] {
    for (Stream* s : streams_) {
      // There is no break, so the last match wins: the newest started output, the same one
      // render() would choose.
      if (s->started && s->is_output()) found = s;
    }
    return found != nullptr;
  });
  if (!found) return std::nullopt;
  return found->config;
}

// Returns nothing when no output has started. The callback runs with mutex_ held, which is what
// lets release() wait for it.
std::optional<OfflineBlock> OfflineAudioHost::render(std::size_t frames) {
  std::lock_guard lock(mutex_);
  auto newest =
      std::find_if(streams_.rbegin(), streams_.rend(), [](Stream* s) { return s->started && s->is_output(); });
  if (newest == streams_.rend()) return std::nullopt;
  Stream& stream = **newest;
  // The block is interleaved across channels: 256 frames on 2 channels give the callback 512
  // samples.
  const std::size_t samples = frames * stream.config.channels;
  return std::visit(
      [&](auto& callback) -> OfflineBlock {
        using Fn = std::decay_t<decltype(callback)>;
        // The sample format is chosen by which span type the stored callback accepts, and the
        // block returned has that same type.
        if constexpr (std::is_invocable_v<Fn, std::span<float>>) {
          std::vector<float> block(samples, 0.0f);
          callback(std::span<float>(block));
          return block;
        } else if constexpr (std::is_invocable_v<Fn, std::span<std::int16_t>>) {
          std::vector<std::int16_t> block(samples, 0);
          callback(std::span<std::int16_t>(block));
          return block;
        } else {
          // Unsigned samples are silent at their midpoint, 32768, so samples the callback leaves
          // untouched stay silent, as zeros do in the other formats.
          std::vector<std::uint16_t> block(samples, 32768);
          callback(std::span<std::uint16_t>(block));
          return block;
        }
      },
      std::get<OutputDataCallback>(stream.data));
}

bool OfflineAudioHost::capture(const OfflineBlock& samples) {
  std::lock_guard lock(mutex_);
  auto newest =
      std::find_if(streams_.rbegin(), streams_.rend(), [](Stream* s) { return s->started && !s->is_output(); });
  if (newest == streams_.rend()) return false;
  InputDataCallback& callback = std::get<InputDataCallback>((*newest)->data);
  return std::visit(
      [&](const auto& block) {
        using Sample = typename std::decay_t<decltype(block)>::value_type;
        // The block's sample type must match the callback's exactly, as nothing is converted:
        // float samples offered to a 16-bit input return false and the callback isn't called.
        auto* fn = std::get_if<std::function<void(std::span<const Sample>)>>(&callback);
        if (!fn) return false;
        (*fn)(std::span<const Sample>(block));
        return true;
      },
      samples);
}

// Reaches every listed output, including ones not yet started, and skips those built without an
// error callback. The callbacks run under mutex_, as in render().
void OfflineAudioHost::fail_outputs(std::string_view text) {
  std::lock_guard lock(mutex_);
  for (Stream* s : streams_) {
    if (s->is_output() && s->error) s->error(text);
  }
}

// Counts streams built and not yet destroyed, whether or not they were started.
std::size_t OfflineAudioHost::live_streams() {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

}  // namespace lumetra
