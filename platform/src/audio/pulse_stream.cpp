#include "audio/pulse_stream.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "audio/backend_error.hpp"
#include "audio/pulse_connection.hpp"

namespace lumetra {
namespace {

using Error = std::unexpected<std::string>;

constexpr std::string_view kDeviceGone = "the device associated with the stream is no longer available";

std::int16_t to_i16(std::uint16_t v) noexcept { return static_cast<std::int16_t>(static_cast<std::int32_t>(v) - 32768); }
std::uint16_t to_u16(std::int16_t v) noexcept { return static_cast<std::uint16_t>(static_cast<std::int32_t>(v) + 32768); }

// A device's channel map, from the server's answer about it.
template <class Info>
void take_channel_map(pa_context*, const Info* info, int end, void* data) {
  if (end == 0 && info != nullptr) *static_cast<std::optional<pa_channel_map>*>(data) = info->channel_map;
}

class PulseStream final : public AudioStream {
 public:
  PulseStream(const PulseStreamSpec& spec, bool output, StreamErrorCallback error)
      : spec_(spec), output_(output), error_(std::move(error)) {}

  ~PulseStream() override {
    if (connection_ == nullptr) return;
    {
      PulseConnection::Lock lock(*connection_);
      if (idle_timer_ != nullptr) pa_threaded_mainloop_get_api(connection_->loop())->time_free(idle_timer_);
      if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
    }
    connection_.reset();
  }

  std::expected<void, std::string> open(OutputDataCallback* output, InputDataCallback* input) {
    if (output != nullptr) output_callback_ = std::move(*output);
    if (input != nullptr) input_callback_ = std::move(*input);
    const std::size_t type = output_ ? output_callback_.index() : input_callback_.index();
    auto connection = PulseConnection::open(spec_.client_name, [this] { fail(); }, true);
    if (!connection) return Error(connection.error());
    connection_ = std::move(*connection);
    PulseConnection::Lock lock(*connection_);
    const pa_sample_spec sample_spec{type == 0 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE, spec_.sample_rate,
                                     static_cast<std::uint8_t>(spec_.channels)};
    if (!pa_sample_spec_valid(&sample_spec)) {
      return Error(backend_error_text("PulseAudio cannot carry " + std::to_string(spec_.channels) + " channels at " +
                                      std::to_string(spec_.sample_rate) + " Hz"));
    }
    const pa_channel_map map = channel_map();
    stream_ = pa_stream_new(connection_->context(), spec_.client_name.c_str(), &sample_spec, &map);
    if (stream_ == nullptr) return Error(connection_->error_text());
    const std::size_t samples = std::size_t{spec_.block_frames} * spec_.channels;
    block_bytes_ = samples * pa_sample_size(&sample_spec);
    f32_.resize(type == 0 ? samples : 0);
    i16_.resize(type == 0 ? 0 : samples);
    u16_.resize(type == 2 ? samples : 0);
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    if (!connect()) return Error(connection_->alive() ? connection_->error_text() : std::string(kDeviceGone));
    return {};
  }

  std::expected<void, std::string> start() override {
    PulseConnection::Lock lock(*connection_);
    if (failed_.load(std::memory_order_acquire)) return Error(std::string(kDeviceGone));
    started_ = true;
    pa_operation* uncork = pa_stream_cork(stream_, 0, &PulseStream::on_uncorked, this);
    if (!connection_->wait_for(uncork)) {
      return Error(connection_->alive() ? connection_->error_text() : std::string(kDeviceGone));
    }
    return {};
  }

 private:
  // Channel k of the stream is channel k of the device: the stream takes the device's own positions. A stream
  // in another map would be remixed by position names (on a 5.1 device the default map's right channel lands
  // on rear-left, and a device of numbered positions plays nothing of it). Loop locked.
  pa_channel_map channel_map() {
    std::optional<pa_channel_map> device;
    const char* name = !spec_.device.empty() ? spec_.device.c_str() : output_ ? "@DEFAULT_SINK@" : "@DEFAULT_SOURCE@";
    pa_operation* query = output_ ? pa_context_get_sink_info_by_name(connection_->context(), name, &take_channel_map<pa_sink_info>, &device)
                                  : pa_context_get_source_info_by_name(connection_->context(), name, &take_channel_map<pa_source_info>, &device);
    pa_channel_map map;
    if (connection_->wait_for(query) && device && device->channels >= spec_.channels) {
      map = *device;
      map.channels = static_cast<std::uint8_t>(spec_.channels);
    } else {
      pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    return map;
  }

  // The server keeps the queue of its client's and asks for one block at a time; it chooses the sink's
  // own latency below that queue. A capture arrives in blocks.
  bool connect() {
    const auto block = static_cast<std::uint32_t>(block_bytes_);
    const std::uint32_t queue = std::max<std::uint32_t>(1, spec_.queue_frames / spec_.block_frames) * block;
    const char* device = spec_.device.empty() ? nullptr : spec_.device.c_str();
    // A stream on a device the operator named stays on it: when that device goes, the server ends the stream,
    // which is the output's fault, instead of moving it to another device under the named one's name.
    const pa_stream_flags_t placement = device ? PA_STREAM_DONT_MOVE : PA_STREAM_NOFLAGS;
    int connected = 0;
    if (output_) {
      const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), queue,
                                      static_cast<std::uint32_t>(-1), block, static_cast<std::uint32_t>(-1)};
      pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
      connected = pa_stream_connect_playback(stream_, device, &attributes,
                                             static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | placement),
                                             nullptr, nullptr);
    } else {
      const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                      static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), block};
      pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
      connected = pa_stream_connect_record(stream_, device, &attributes,
                                           static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                                          placement));
    }
    if (connected < 0) return false;
    pa_stream* stream = stream_;
    const bool ready = connection_->wait_until([stream] {
      const pa_stream_state_t state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    });
    return ready && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  // On the loop's thread, loop locked: the first failure of the server or the stream reaches the error
  // callback, once; nothing is rendered or captured after it.
  void fail() noexcept {
    if (failed_.exchange(true, std::memory_order_acq_rel)) return;
    if (!started_) return;
    if (error_) error_(connection_->alive() ? connection_->error_text() : std::string(kDeviceGone));
    if (output_) keep_pace();
  }

  // A failed output still calls its callback once a block's duration, into nothing: the engine's
  // callback is what settles a faulted engine (it stops the clip and the timecode).
  void keep_pace() noexcept {
    idle_timer_ = pa_context_rttime_new(connection_->context(), pa_rtclock_now() + block_usec(), &PulseStream::on_idle_tick, this);
  }

  pa_usec_t block_usec() const noexcept { return pa_usec_t{spec_.block_frames} * PA_USEC_PER_SEC / spec_.sample_rate; }

  static void on_idle_tick(pa_mainloop_api*, pa_time_event* timer, const timeval*, void* data) {
    auto& self = *static_cast<PulseStream*>(data);
    (void)self.render();
    pa_context_rttime_restart(self.connection_->context(), timer, pa_rtclock_now() + self.block_usec());
  }

  static void on_state(pa_stream* stream, void* data) {
    auto& self = *static_cast<PulseStream*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self.fail();
    pa_threaded_mainloop_signal(self.connection_->loop(), 0);
  }

  // The first blocks are rendered on the stream's thread too: the callback always runs on that one thread.
  static void on_uncorked(pa_stream*, int, void* data) {
    auto& self = *static_cast<PulseStream*>(data);
    if (self.output_) self.fill();
    pa_threaded_mainloop_signal(self.connection_->loop(), 0);
  }

  static void on_write(pa_stream*, std::size_t, void* data) { static_cast<PulseStream*>(data)->fill(); }
  static void on_read(pa_stream*, std::size_t, void* data) { static_cast<PulseStream*>(data)->drain(); }

  // The stream's thread: renders whole blocks while the server has room for them. Never allocates.
  void fill() noexcept {
    if (!started_ || failed_.load(std::memory_order_relaxed)) return;
    std::size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<std::size_t>(-1)) return;
    while (writable >= block_bytes_) {
      const void* block = render();
      if (pa_stream_write(stream_, block, block_bytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0) return fail();
      writable -= block_bytes_;
    }
  }

  const void* render() noexcept {
    switch (output_callback_.index()) {
      case 0: std::get<0>(output_callback_)(std::span<float>(f32_)); return f32_.data();
      case 1: std::get<1>(output_callback_)(std::span<std::int16_t>(i16_)); return i16_.data();
      default:
        std::get<2>(output_callback_)(std::span<std::uint16_t>(u16_));
        std::ranges::transform(u16_, i16_.begin(), to_i16);
        return i16_.data();
    }
  }

  // The stream's thread: hands every captured fragment on, in pieces of at most one block; a hole the
  // server reports (frames it lost) arrives as silence. Never allocates.
  void drain() noexcept {
    while (pa_stream_readable_size(stream_) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0) return fail();
      if (bytes == 0) return;
      if (started_ && !failed_.load(std::memory_order_relaxed)) deliver(static_cast<const std::uint8_t*>(data), bytes);
      pa_stream_drop(stream_);
    }
  }

  void deliver(const std::uint8_t* data, std::size_t bytes) noexcept {
    const std::size_t sample_size = input_callback_.index() == 0 ? sizeof(float) : sizeof(std::int16_t);
    const std::size_t frame_bytes = sample_size * spec_.channels;
    bytes -= bytes % frame_bytes;
    for (std::size_t done = 0; done < bytes; done += block_bytes_) {
      const std::size_t piece = std::min(block_bytes_, bytes - done);
      capture(data == nullptr ? nullptr : data + done, piece / sample_size);
    }
  }

  void capture(const std::uint8_t* data, std::size_t samples) noexcept {
    switch (input_callback_.index()) {
      case 0: {
        if (data == nullptr) std::fill_n(f32_.begin(), samples, 0.0f);
        else std::memcpy(f32_.data(), data, samples * sizeof(float));
        std::get<0>(input_callback_)(std::span<const float>(f32_.data(), samples));
        return;
      }
      case 1: {
        if (data == nullptr) std::fill_n(i16_.begin(), samples, std::int16_t{0});
        else std::memcpy(i16_.data(), data, samples * sizeof(std::int16_t));
        std::get<1>(input_callback_)(std::span<const std::int16_t>(i16_.data(), samples));
        return;
      }
      default: {
        if (data == nullptr) std::fill_n(i16_.begin(), samples, std::int16_t{0});
        else std::memcpy(i16_.data(), data, samples * sizeof(std::int16_t));
        std::transform(i16_.begin(), i16_.begin() + static_cast<std::ptrdiff_t>(samples), u16_.begin(), to_u16);
        std::get<2>(input_callback_)(std::span<const std::uint16_t>(u16_.data(), samples));
      }
    }
  }

  PulseStreamSpec spec_;
  bool output_ = true;
  StreamErrorCallback error_;
  OutputDataCallback output_callback_;
  InputDataCallback input_callback_;
  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  pa_time_event* idle_timer_ = nullptr;
  std::size_t block_bytes_ = 0;
  bool started_ = false;  // written and read with the loop locked
  std::atomic<bool> failed_{false};
  // One block each; samples are copied through them so a capture's span is always aligned.
  std::vector<float> f32_;
  std::vector<std::int16_t> i16_;
  std::vector<std::uint16_t> u16_;
};

}  // namespace

std::expected<std::unique_ptr<AudioStream>, std::string> build_pulse_output_stream(const PulseStreamSpec& spec,
                                                                                  OutputDataCallback data,
                                                                                  StreamErrorCallback error) {
  auto stream = std::make_unique<PulseStream>(spec, true, std::move(error));
  if (auto opened = stream->open(&data, nullptr); !opened) return Error(opened.error());
  return stream;
}

std::expected<std::unique_ptr<AudioStream>, std::string> build_pulse_input_stream(const PulseStreamSpec& spec,
                                                                                 InputDataCallback data,
                                                                                 StreamErrorCallback error) {
  auto stream = std::make_unique<PulseStream>(spec, false, std::move(error));
  if (auto opened = stream->open(nullptr, &data); !opened) return Error(opened.error());
  return stream;
}

}  // namespace lumetra
