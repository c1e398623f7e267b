#include "audio/rtaudio_host.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

#include "audio/jack_stream.hpp"
#include "audio/own_jack_names.hpp"
#include "audio/pulse_host.hpp"
#include "audio/stream_warning.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <rtaudio/RtAudio.h>
#pragma GCC diagnostic pop

namespace lumetra {
namespace {

using Error = std::unexpected<std::string>;

// RtAudio 5 hands its error callback no user data, so the host routes texts itself: errors raised
// inside a host call on the calling thread land in that call's capture; errors raised on a stream's
// real-time thread go to the stream whose callback runs on that thread.
thread_local std::string* call_capture = nullptr;

struct StreamState {
  OutputDataCallback output;
  InputDataCallback input;
  bool is_output = true;
  StreamErrorCallback error;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::vector<std::uint16_t> u16_scratch;  // u16 samples travel as i16 through RtAudio
  std::atomic<pthread_t> callback_thread{0};
  std::atomic<bool> error_reported{false};
  // The stream's callback thread only: whether this cycle's transfer failed, and how many cycles in a row did.
  bool cycle_failed = false;
  unsigned int failed_cycles = 0;
};
static_assert(std::atomic<pthread_t>::is_always_lock_free);

// Live streams, scanned lock-free by the error callback; slots are claimed and freed by host calls.
constexpr std::size_t max_streams = 32;
std::array<std::atomic<StreamState*>, max_streams> live_streams{};

// Scans of `live_streams` under way. A stream's state is freed only once no scan that may have read
// its slot is still running; a scan never blocks, and the audio threads' normal path never scans.
std::atomic<unsigned int> scans_under_way{0};

class StreamScan {
 public:
  StreamScan() { scans_under_way.fetch_add(1, std::memory_order_seq_cst); }
  ~StreamScan() { scans_under_way.fetch_sub(1, std::memory_order_release); }
  StreamScan(const StreamScan&) = delete;
  StreamScan& operator=(const StreamScan&) = delete;
};

bool register_stream(StreamState* state) {
  for (auto& slot : live_streams) {
    StreamState* empty = nullptr;
    if (slot.compare_exchange_strong(empty, state)) return true;
  }
  return false;
}

// After it returns, no scan can reach `state` any more: the caller may free it.
void unregister_stream(StreamState* state) {
  for (auto& slot : live_streams) {
    StreamState* expected = state;
    if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst)) break;
  }
  while (scans_under_way.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void report_stream_error(StreamState& state, std::string_view text) {
  if (state.error_reported.exchange(true)) return;
  if (state.error) state.error(text);
}

bool is_warning(RtAudioError::Type type) {
  return type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING;
}

// On the stream's own thread: a failed transfer is a device failure once it repeats cycle after cycle.
void deliver_on_own_thread(StreamState& state, StreamWarning kind, std::string_view text) {
  if (kind == StreamWarning::FailedTransfer) {
    state.cycle_failed = true;
    if (++state.failed_cycles < kFailedTransferCycles) return;
  }
  report_stream_error(state, text);
}

void on_rtaudio_error(RtAudioError::Type type, const std::string& text) {
  if (call_capture != nullptr) {
    if (!is_warning(type) && call_capture->empty()) *call_capture = text;
    return;
  }
  // ALSA reports a failed device as a warning on the stream's thread.
  const StreamWarning kind = is_warning(type) ? classify_stream_warning(text) : StreamWarning::DeviceFailure;
  if (kind == StreamWarning::Harmless) return;
  const StreamScan scan;
  const pthread_t self = pthread_self();
  bool delivered = false;
  for (auto& slot : live_streams) {
    StreamState* state = slot.load(std::memory_order_seq_cst);
    if (state != nullptr && pthread_equal(state->callback_thread.load(), self)) {
      deliver_on_own_thread(*state, kind, text);
      delivered = true;
    }
  }
  if (delivered) return;
  // Raised on a thread no stream runs on: every stream may be affected.
  for (auto& slot : live_streams) {
    if (StreamState* state = slot.load(std::memory_order_seq_cst)) report_stream_error(*state, text);
  }
}

// RtAudio keeps state of its backends in globals that two threads must not probe at once, so every
// call into RtAudio is made under one lock.
// Stream callbacks never take it.
std::recursive_mutex rtaudio_calls;

// Runs `call` with RtAudio's errors turned into texts: thrown ones and those RtAudio routes to the
// error callback while a stream is open.
template <typename Call>
auto guarded(Call&& call) -> std::expected<std::invoke_result_t<Call>, std::string> {
  const std::lock_guard lock(rtaudio_calls);
  std::string captured;
  std::string* outer = call_capture;
  call_capture = &captured;
  struct Restore {
    std::string* outer;
    ~Restore() { call_capture = outer; }
  } restore{outer};
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
      call();
      if (!captured.empty()) return Error(captured);
      return {};
    } else {
      auto result = call();
      if (!captured.empty()) return Error(captured);
      return result;
    }
  } catch (const RtAudioError& error) {
    return Error(error.getMessage());
  } catch (const std::exception& error) {
    return Error(std::string(error.what()));
  }
}

RtAudio::Api rtaudio_api(AudioApi api) {
  switch (api) {
    case AudioApi::Jack: return RtAudio::UNIX_JACK;
    case AudioApi::Alsa: return RtAudio::LINUX_ALSA;
    case AudioApi::Pulse: break;
  }
  return RtAudio::LINUX_PULSE;
}

std::expected<std::unique_ptr<RtAudio>, std::string> open_rtaudio(AudioApi api) {
  auto audio = guarded([&] { return std::make_unique<RtAudio>(rtaudio_api(api)); });
  if (!audio) return Error(audio.error());
  // An API that was not compiled in makes RtAudio fall back to another one silently.
  if ((*audio)->getCurrentApi() != rtaudio_api(api)) {
    return Error("RtAudio was built without the " + RtAudio::getApiDisplayName(rtaudio_api(api)) + " API");
  }
  (*audio)->showWarnings(false);
  return std::move(*audio);
}

// RtAudio converts between its sample types and the device's, so a stream in f32 or i16 always
// works; the device's own format is reported when it is one of those.
SampleFormat default_format(RtAudioFormat native) {
  if (native & RTAUDIO_FLOAT32) return SampleFormat::F32;
  if (native & RTAUDIO_SINT16) return SampleFormat::I16;
  return SampleFormat::F32;
}

std::uint32_t default_rate(const RtAudio::DeviceInfo& info) {
  if (info.preferredSampleRate != 0) return info.preferredSampleRate;
  return info.sampleRates.empty() ? 0 : info.sampleRates.back();
}

// The channels a stream on the device opens. An ALSA plugin device ("default", "pulse", "dmix" …)
// reports the most channels it can convert, 32 for PulseAudio's plugin, which the sound server then
// mixes down; such a device plays stereo. A hardware device ("hw:…") has the channels it reports.
std::uint16_t default_channels(const RtAudio::DeviceInfo& info, bool output, AudioApi api) {
  const unsigned int channels = output ? info.outputChannels : info.inputChannels;
  if (api == AudioApi::Alsa && !info.name.starts_with("hw:")) return static_cast<std::uint16_t>(std::min(channels, 2u));
  return static_cast<std::uint16_t>(channels);
}

template <typename Sample, typename Callback>
void call_with_u16(std::vector<std::uint16_t>& scratch, Sample* buffer, std::size_t count, Callback& callback) {
  // Convert in scratch-sized pieces; the scratch holds one device buffer.
  std::size_t done = 0;
  while (done < count && !scratch.empty()) {
    const std::size_t piece = std::min(scratch.size(), count - done);
    if constexpr (std::is_const_v<Sample>) {
      for (std::size_t i = 0; i < piece; ++i) {
        scratch[i] = static_cast<std::uint16_t>(static_cast<std::int32_t>(buffer[done + i]) + 32768);
      }
      callback(std::span<const std::uint16_t>(scratch.data(), piece));
    } else {
      callback(std::span<std::uint16_t>(scratch.data(), piece));
      for (std::size_t i = 0; i < piece; ++i) {
        buffer[done + i] = static_cast<std::int16_t>(static_cast<std::int32_t>(scratch[i]) - 32768);
      }
    }
    done += piece;
  }
}

void call_stream_callback(StreamState& state, void* output, void* input, std::size_t count) {
  if (state.is_output) {
    switch (state.output.index()) {
      case 0: std::get<0>(state.output)(std::span<float>(static_cast<float*>(output), count)); break;
      case 1: std::get<1>(state.output)(std::span<std::int16_t>(static_cast<std::int16_t*>(output), count)); break;
      case 2: call_with_u16(state.u16_scratch, static_cast<std::int16_t*>(output), count, std::get<2>(state.output)); break;
    }
    return;
  }
  switch (state.input.index()) {
    case 0: std::get<0>(state.input)(std::span<const float>(static_cast<const float*>(input), count)); break;
    case 1: std::get<1>(state.input)(std::span<const std::int16_t>(static_cast<const std::int16_t*>(input), count)); break;
    case 2: call_with_u16(state.u16_scratch, static_cast<const std::int16_t*>(input), count, std::get<2>(state.input)); break;
  }
}

int on_rtaudio_data(void* output, void* input, unsigned int frames, double, RtAudioStreamStatus, void* data) {
  auto& state = *static_cast<StreamState*>(data);
  state.callback_thread.store(pthread_self(), std::memory_order_relaxed);
  // RtAudio calls back before each cycle's transfer and raises its warning after it.
  if (!state.cycle_failed) state.failed_cycles = 0;
  state.cycle_failed = false;
  // A buffer of no frames carries nothing to render or capture.
  if (frames == 0) return 0;
  call_stream_callback(state, output, input, std::size_t{frames} * state.channels);
  // A failed device no longer paces the stream (a device that has gone fails every write at
  // once): hold each further call to the buffer's duration, so the stream cannot spin the thread.
  // Only a stream that already failed ever sleeps here.
  if (state.error_reported.load(std::memory_order_acquire) && state.sample_rate != 0) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::uint64_t{frames} * 1'000'000'000u / state.sample_rate));
  }
  return 0;
}

// An ALSA stream (JACK and PulseAudio streams are our own, see jack_stream.hpp and pulse_stream.hpp).
class RtAudioStream final : public AudioStream {
 public:
  RtAudioStream(std::unique_ptr<RtAudio> audio, std::unique_ptr<StreamState> state)
      : audio_(std::move(audio)), state_(std::move(state)) {}

  ~RtAudioStream() override {
    if (audio_->isStreamOpen()) (void)guarded([&] { audio_->closeStream(); });
    unregister_stream(state_.get());
  }

  std::expected<void, std::string> start() override { return guarded([&] { audio_->startStream(); }); }

 private:
  std::unique_ptr<RtAudio> audio_;
  std::unique_ptr<StreamState> state_;
};

class RtAudioHost final : public AudioHost {
 public:
  explicit RtAudioHost(RtAudioHostOptions options) : options_(std::move(options)) {}

  std::expected<std::optional<AudioDevice>, std::string> default_output_device() override {
    auto audio = enumerator();
    if (!audio) return Error(audio.error());
    return guarded([&]() -> std::optional<AudioDevice> {
      const unsigned int count = (*audio)->getDeviceCount();
      if (count == 0) return std::nullopt;
      const unsigned int id = (*audio)->getDefaultOutputDevice();
      if (id >= count) return std::nullopt;
      const RtAudio::DeviceInfo info = (*audio)->getDeviceInfo(id);
      if (info.outputChannels == 0) return std::nullopt;
      listed_[id] = info;
      return AudioDevice{id};
    });
  }

  std::expected<std::vector<AudioDevice>, std::string> output_devices() override { return devices(true); }
  std::expected<std::vector<AudioDevice>, std::string> input_devices() override { return devices(false); }

  std::expected<std::string, std::string> device_name(AudioDevice device) override {
    auto info = device_info(device);
    if (!info) return Error(info.error());
    return info->name;
  }

  std::expected<DeviceConfig, std::string> default_output_config(AudioDevice device) override {
    return default_config(device, true);
  }

  std::expected<DeviceConfig, std::string> default_input_config(AudioDevice device) override {
    return default_config(device, false);
  }

  std::expected<std::vector<ConfigRange>, std::string> supported_output_configs(AudioDevice device) override {
    auto info = device_info(device);
    if (!info) return Error(info.error());
    std::vector<ConfigRange> ranges;
    for (unsigned int rate : info->sampleRates) {
      ranges.push_back({default_channels(*info, true), default_format(info->nativeFormats), rate, rate});
    }
    return ranges;
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(
      AudioDevice device, const StreamConfig& config, OutputDataCallback data, StreamErrorCallback error) override {
    if (options_.api == AudioApi::Jack) {
      auto spec = jack_spec(device, config);
      if (!spec) return Error(spec.error());
      return build_jack_output_stream(*spec, std::move(data), std::move(error));
    }
    auto state = std::make_unique<StreamState>();
    state->output = std::move(data);
    state->is_output = true;
    const RtAudioFormat format = state->output.index() == 0 ? RTAUDIO_FLOAT32 : RTAUDIO_SINT16;
    const bool u16 = state->output.index() == 2;
    return build(device, config, format, u16, std::move(state), std::move(error));
  }

  bool cycle_aligned() const override { return options_.api == AudioApi::Jack; }

  std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      AudioDevice device, const StreamConfig& config, InputDataCallback data, StreamErrorCallback error) override {
    if (options_.api == AudioApi::Jack) {
      auto spec = jack_spec(device, config);
      if (!spec) return Error(spec.error());
      return build_jack_input_stream(*spec, std::move(data), std::move(error));
    }
    auto state = std::make_unique<StreamState>();
    state->input = std::move(data);
    state->is_output = false;
    const RtAudioFormat format = state->input.index() == 0 ? RTAUDIO_FLOAT32 : RTAUDIO_SINT16;
    const bool u16 = state->input.index() == 2;
    return build(device, config, format, u16, std::move(state), std::move(error));
  }

 private:
  std::expected<JackStreamSpec, std::string> jack_spec(AudioDevice device, const StreamConfig& config) {
    auto info = device_info(device);
    if (!info) return Error(info.error());
    return JackStreamSpec{.client_name = options_.stream_name, .device_name = info->name,
                          .connect_ports = options_.connect_ports, .channels = config.channels,
                          .sample_rate = config.sample_rate};
  }

  std::expected<RtAudio*, std::string> enumerator() {
    if (!enumerator_) {
      auto audio = open_rtaudio(options_.api);
      if (!audio) return Error(audio.error());
      enumerator_ = std::move(*audio);
    }
    return enumerator_.get();
  }

  // A device's details as the last listing saw them: on JACK, the ids shift while other clients
  // come and go, so asking again could describe another device.
  std::expected<RtAudio::DeviceInfo, std::string> device_info(AudioDevice device) {
    if (auto known = listed_.find(device.id); known != listed_.end()) return known->second;
    auto audio = enumerator();
    if (!audio) return Error(audio.error());
    auto info = guarded([&] { return (*audio)->getDeviceInfo(static_cast<unsigned int>(device.id)); });
    if (info) listed_[device.id] = *info;
    return info;
  }

  std::expected<std::vector<AudioDevice>, std::string> devices(bool output) {
    auto audio = enumerator();
    if (!audio) return Error(audio.error());
    return guarded([&] {
      std::vector<AudioDevice> found;
      listed_.clear();
      const unsigned int count = (*audio)->getDeviceCount();
      for (unsigned int id = 0; id < count; ++id) {
        // A device that went away between the count and its query is simply not listed.
        auto info = guarded([&] { return (*audio)->getDeviceInfo(id); });
        if (!info) continue;
        listed_[id] = *info;
        // On JACK the program's own streams are clients too: never offered as its devices.
        if (options_.api == AudioApi::Jack && is_own_jack_client(info->name)) continue;
        if ((output ? info->outputChannels : info->inputChannels) > 0) found.push_back({id});
      }
      return found;
    });
  }

  std::expected<DeviceConfig, std::string> default_config(AudioDevice device, bool output) {
    auto info = device_info(device);
    if (!info) return Error(info.error());
    const unsigned int channels = default_channels(*info, output);
    if (!info->probed || channels == 0) {
      return Error("A backend-specific error has occurred: the device \"" + info->name + "\" could not be probed");
    }
    return DeviceConfig{static_cast<std::uint16_t>(channels), default_rate(*info), default_format(info->nativeFormats)};
  }

  std::uint16_t default_channels(const RtAudio::DeviceInfo& info, bool output) const {
    return lumetra::default_channels(info, output, options_.api);
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> build(AudioDevice device, const StreamConfig& config,
                                                                 RtAudioFormat format, bool u16,
                                                                 std::unique_ptr<StreamState> state,
                                                                 StreamErrorCallback error) {
    auto audio = open_rtaudio(options_.api);
    if (!audio) return Error(audio.error());
    state->error = std::move(error);
    state->channels = config.channels;
    state->sample_rate = config.sample_rate;
    if (!register_stream(state.get())) return Error("too many audio streams are open");

    RtAudio::StreamParameters parameters;
    parameters.deviceId = static_cast<unsigned int>(device.id);
    parameters.nChannels = config.channels;
    parameters.firstChannel = 0;
    RtAudio::StreamOptions options;
    options.streamName = options_.stream_name;
    options.numberOfBuffers = kDeviceQueueBuffers;
    unsigned int frames = config.buffer_frames.value_or(kDefaultBufferFrames);
    RtAudio& rtaudio = **audio;
    auto opened = guarded([&] {
      rtaudio.openStream(state->is_output ? &parameters : nullptr, state->is_output ? nullptr : &parameters, format,
                         config.sample_rate, &frames, &on_rtaudio_data, state.get(), &options, &on_rtaudio_error);
    });
    if (opened && !rtaudio.isStreamOpen()) opened = Error("A backend-specific error has occurred: the stream could not be opened");
    if (!opened) {
      unregister_stream(state.get());
      return Error(opened.error());
    }
    if (u16) state->u16_scratch.resize(std::size_t{frames == 0 ? kDefaultBufferFrames : frames} * config.channels);
    return std::make_unique<RtAudioStream>(std::move(*audio), std::move(state));
  }

  RtAudioHostOptions options_;
  std::unique_ptr<RtAudio> enumerator_;
  std::map<std::uint64_t, RtAudio::DeviceInfo> listed_;
};

}  // namespace

std::expected<AudioApi, std::string> audio_api_from_environment() {
  const char* value = std::getenv("LUMETRA_AUDIO_API");
  const std::string name = value == nullptr ? "" : value;
  if (name.empty() || name == "pulse") return AudioApi::Pulse;
  if (name == "jack") return AudioApi::Jack;
  if (name == "alsa") return AudioApi::Alsa;
  return Error("环境变量 LUMETRA_AUDIO_API 只能是 pulse、jack 或 alsa：" + name);
}

std::unique_ptr<AudioHost> make_rtaudio_host(const RtAudioHostOptions& options) {
  if (options.api == AudioApi::Pulse) return make_pulse_host(options.stream_name);
  return std::make_unique<RtAudioHost>(options);
}

std::expected<std::unique_ptr<AudioHost>, std::string> make_system_audio_host() {
  auto api = audio_api_from_environment();
  if (!api) return Error(api.error());
  return make_rtaudio_host({.api = *api});
}

}  // namespace lumetra
