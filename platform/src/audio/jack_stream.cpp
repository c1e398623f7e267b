/*
 * Runs audio streams on a JACK server, each stream as a client of its own. The build functions
 * construct a stream and let open() make the client, its ports and its scratch memory; start()
 * then activates the client and connects it. From then on JACK calls process() in each cycle,
 * which moves samples between the ports' float buffers and one interleaved buffer in the
 * callback's sample type. The ports and scratch are sized before activation and not resized later,
 * so process() itself needs no lock. Started streams also meet in one shared, mutex-guarded
 * ClientOrder, which they leave before their client closes.
 */
#include "audio/jack_stream.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <vector>

#include "audio/jack_client_close.hpp"
#include "audio/own_jack_names.hpp"

namespace lumetra {
namespace {

using Error = std::unexpected<std::string>;

// A floor for the scratch size, not a limit: a server that already runs a longer period gets
// scratch for that period.
constexpr jack_nframes_t kLargestJackPeriod = 8192;
constexpr std::string_view backend_prefix = "A backend-specific error has occurred: ";

// The ports of `device` that a stream connects to, in JACK's order: playback ports (JACK inputs)
// for an output stream, capture ports for an input stream.
std::vector<std::string> device_ports(jack_client_t* client, const std::string& device, bool output) {
  // jack_get_ports takes a regular expression, so special characters in the device name are
  // escaped: "Card (1)" gives "^Card \(1\):". The anchor and the colon keep "system" from also
  // matching the ports of "system2".
  std::string pattern = "^";
  for (char c : device) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  pattern += ':';
  std::vector<std::string> names;
  const char** ports = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                      output ? JackPortIsInput : JackPortIsOutput);
  // JACK returns null when nothing matches; the empty list then fails the port count check in
  // open().
  if (ports == nullptr) return names;
  for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
  // The array is the caller's to free, and only through jack_free; the names have been copied by
  // now.
  jack_free(ports);
  return names;
}

float from_sample(float v) noexcept { return v; }
float from_sample(std::int16_t v) noexcept { return static_cast<float>(v) / 32768.0f; }
// Unsigned samples are centred on 32768: 0 becomes -1.0, 32768 becomes 0.0 and 65535 just under
// 1.0.
float from_sample(std::uint16_t v) noexcept { return static_cast<float>(static_cast<std::int32_t>(v) - 32768) / 32768.0f; }

template <typename Sample>
Sample to_sample(float v) noexcept {
  if constexpr (std::is_same_v<Sample, float>) {
    return v;
  } else {
    // An input of 1.0 scales to 32768, one more than an int16 holds, so it is clamped to 32767.
    // NaN would pass through the clamp, and converting it to an integer is undefined, so it
    // becomes silence first.
    const float scaled = std::isnan(v) ? 0.0f : std::clamp(std::nearbyint(v * 32768.0f), -32768.0f, 32767.0f);
    const auto value = static_cast<std::int32_t>(scaled);
    // The unsigned type moves the same range up by 32768: -32768 becomes 0 and 32767 becomes
    // 65535.
    if constexpr (std::is_same_v<Sample, std::int16_t>) return static_cast<std::int16_t>(value);
    else return static_cast<std::uint16_t>(value + 32768);
  }
}

class JackStream;

// The program's input and output streams are separate JACK clients, and JACK runs unconnected clients
// in any order within a cycle: an output run before the input would play from the LTC of the cycle
// before, one period late. Every started input is therefore joined to every started output by a
// connection between two MIDI ports that carry nothing ("order out" -> "order in"); JACK then runs the
// input first. MIDI ports, so the clients do not show up as audio devices. A failed join only costs
// that period, so it is not an error.
class ClientOrder {
 public:
  static ClientOrder& instance() {
    static ClientOrder order;
    return order;
  }
  void join(JackStream& stream);
  void leave(JackStream& stream);

 private:
  std::mutex mutex_;
  // Started streams, not owned. A stream is added once its client is active and removed before
  // that client closes, so join() can use each pointer under the lock.
  std::vector<JackStream*> inputs_;
  std::vector<JackStream*> outputs_;
};

// One JACK client for one direction. open() must succeed before start(). The object must stay at
// one address, because JACK holds `this` as the data of its callbacks.
class JackStream final : public AudioStream {
 public:
  JackStream(const JackStreamSpec& spec, bool output, StreamErrorCallback error)
      : spec_(spec), output_(output), error_(std::move(error)) {}

  ~JackStream() override {
    if (client_ == nullptr) return;
    // Leaving comes first, so that no stream starting meanwhile connects to a client that is being
    // closed. The own name goes last, staying listed for as long as the client exists.
    if (active_) ClientOrder::instance().leave(*this);
    notice_.close(client_, active_);
    remove_own_jack_client(own_name_);
  }

  // Takes the callback for the stream's own direction; the other pointer is null. An early error
  // return leaves the client open, and the destructor closes it when the build function drops the
  // stream.
  std::expected<void, std::string> open(OutputDataCallback* output, InputDataCallback* input) {
    jack_status_t status{};
    client_ = jack_client_open(spec_.client_name.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) return Error(std::string(backend_prefix) + "no JACK server answered");
    // JACK may alter a requested name that is already taken, so the name is read back from the
    // client.
    own_name_ = jack_get_client_name(client_);
    add_own_jack_client(own_name_);
    const jack_nframes_t rate = jack_get_sample_rate(client_);
    // Samples pass one for one between ports and callback with no resampling, so the rates must be
    // equal.
    if (rate != spec_.sample_rate) {
      return Error(std::string(backend_prefix) + "the requested sample rate (" + std::to_string(spec_.sample_rate) +
                   ") is different than the JACK server rate (" + std::to_string(rate) + ")");
    }
    targets_ = device_ports(client_, spec_.device_name, output_);
    // Extra device ports are fine: only the first `channels` are used. This check also keeps
    // targets_[channel] in range in start().
    if (targets_.size() < spec_.channels) {
      return Error(std::string(backend_prefix) + "the JACK device \"" + spec_.device_name + "\" has fewer than " +
                   std::to_string(spec_.channels) + " ports");
    }
    for (std::uint16_t channel = 0; channel < spec_.channels; ++channel) {
      const std::string name = (output_ ? "outport " : "inport ") + std::to_string(channel);
      jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             output_ ? JackPortIsOutput : JackPortIsInput, 0);
      if (port == nullptr) return Error(std::string(backend_prefix) + "the JACK port \"" + name + "\" could not be made");
      ports_.push_back(port);
      buffers_.push_back(nullptr);
    }
    // May be null, which is tolerated: run_before() and process() both check for it.
    order_port_ = jack_port_register(client_, output_ ? "order in" : "order out", JACK_DEFAULT_MIDI_TYPE,
                                     output_ ? JackPortIsInput : JackPortIsOutput, 0);
    // Another client may raise the server's period while the show runs: room for JACK's largest one.
    capacity_frames_ = std::max<jack_nframes_t>(jack_get_buffer_size(client_), kLargestJackPeriod);
    // For example, stereo on a server with a period of 1024 frames gets 8192 * 2 = 16384 samples.
    const std::size_t samples = std::size_t{capacity_frames_} * spec_.channels;
    if (output != nullptr) {
      output_callback_ = std::move(*output);
      size_scratch(output_callback_.index(), samples);
    } else {
      input_callback_ = std::move(*input);
      size_scratch(input_callback_.index(), samples);
    }
    // The callbacks are set before start() activates the client, as JACK requires.
    jack_set_process_callback(client_, &JackStream::process, this);
    jack_set_buffer_size_callback(client_, &JackStream::buffer_size_changed, this);
    jack_on_info_shutdown(client_, &JackStream::shutdown, this);
    return {};
  }

  std::expected<void, std::string> start() override {
    if (jack_activate(client_) != 0) return Error(std::string(backend_prefix) + "the JACK client could not be activated");
    // Set before connecting, so that a failed connection below still makes the destructor leave
    // ClientOrder and deactivate the client.
    active_ = true;
    // JACK connects only ports of active clients, so joining has to follow the activation.
    ClientOrder::instance().join(*this);
    if (!spec_.connect_ports) return {};
    for (std::size_t channel = 0; channel < ports_.size(); ++channel) {
      const char* own = jack_port_name(ports_[channel]);
      const char* target = targets_[channel].c_str();
      // jack_connect takes the source first: our port when playing, the device's when capturing.
      const int result = output_ ? jack_connect(client_, own, target) : jack_connect(client_, target, own);
      // EEXIST means the connection is already there, which is as good as made.
      if (result != 0 && result != EEXIST) {
        return Error(std::string(backend_prefix) + "the JACK port " + targets_[channel] + " could not be connected");
      }
    }
    return {};
  }

  bool is_output() const { return output_; }

  /// Connects this input's order port to `output`'s; false when either has none or JACK refuses.
  bool run_before(const JackStream& output) {
    if (order_port_ == nullptr || output.order_port_ == nullptr) return false;
    const int result = jack_connect(client_, jack_port_name(order_port_), jack_port_name(output.order_port_));
    return result == 0 || result == EEXIST;
  }

 private:
  // `type` is the index in the callback variant: 0 float, 1 int16, 2 uint16. process() picks its
  // scratch by the same index, so the orders must agree.
  void size_scratch(std::size_t type, std::size_t samples) {
    if (type == 0) f32_.resize(samples);
    if (type == 1) i16_.resize(samples);
    if (type == 2) u16_.resize(samples);
  }

  // Only the first report reaches the error callback: exchange() returns true to later callers,
  // from whichever JACK thread they come.
  void report(std::string_view text) noexcept {
    if (reported_.exchange(true, std::memory_order_acq_rel)) return;
    if (error_) error_(text);
  }

  // The callback fills the interleaved buffer first, then each port takes its channel: in stereo,
  // frame 3 of channel 1 is at 3 * 2 + 1 = 7. The caller has checked that `frames` fits the
  // scratch.
  template <typename Sample, typename Callback>
  void render(std::vector<Sample>& scratch, Callback& callback, jack_nframes_t frames) noexcept {
    const std::size_t channels = ports_.size();
    const std::span<Sample> interleaved(scratch.data(), std::size_t{frames} * channels);
    callback(interleaved);
    for (std::size_t channel = 0; channel < channels; ++channel) {
      float* out = buffers_[channel];
      for (jack_nframes_t frame = 0; frame < frames; ++frame) out[frame] = from_sample(interleaved[frame * channels + channel]);
    }
  }

  template <typename Sample, typename Callback>
  void capture(std::vector<Sample>& scratch, Callback& callback, jack_nframes_t frames) noexcept {
    const std::size_t channels = ports_.size();
    for (std::size_t channel = 0; channel < channels; ++channel) {
      const float* in = buffers_[channel];
      for (jack_nframes_t frame = 0; frame < frames; ++frame) scratch[frame * channels + channel] = to_sample<Sample>(in[frame]);
    }
    callback(std::span<const Sample>(scratch.data(), std::size_t{frames} * channels));
  }

  // JACK's real-time thread: converts between the ports and one interleaved buffer; never allocates.
  static int process(jack_nframes_t frames, void* data) noexcept {
    auto& self = *static_cast<JackStream*>(data);
    // Port buffers are fetched anew in each cycle, since JACK does not keep their addresses valid
    // from one to the next.
    for (std::size_t channel = 0; channel < self.ports_.size(); ++channel) {
      self.buffers_[channel] = static_cast<float*>(jack_port_get_buffer(self.ports_[channel], frames));
    }
    // An output MIDI port's buffer must be emptied in every cycle, or it carries stale events.
    if (self.order_port_ != nullptr && !self.output_) jack_midi_clear_buffer(jack_port_get_buffer(self.order_port_, frames));
    if (frames == 0) return 0;
    // A period beyond the scratch would overrun it. Playback writes silence, so the ports do not
    // sound leftover memory, and capture drops the cycle.
    if (frames > self.capacity_frames_) {
      if (self.output_) {
        for (float* out : self.buffers_) std::fill(out, out + frames, 0.0f);
      }
      return 0;
    }
    if (self.output_) {
      switch (self.output_callback_.index()) {
        case 0: self.render(self.f32_, std::get<0>(self.output_callback_), frames); break;
        case 1: self.render(self.i16_, std::get<1>(self.output_callback_), frames); break;
        case 2: self.render(self.u16_, std::get<2>(self.output_callback_), frames); break;
      }
      return 0;
    }
    switch (self.input_callback_.index()) {
      case 0: self.capture(self.f32_, std::get<0>(self.input_callback_), frames); break;
      case 1: self.capture(self.i16_, std::get<1>(self.input_callback_), frames); break;
      case 2: self.capture(self.u16_, std::get<2>(self.input_callback_), frames); break;
    }
    return 0;
  }

  // The scratch buffers were sized for the buffer at build time; a larger one cannot be served.
  static int buffer_size_changed(jack_nframes_t frames, void* data) noexcept {
    auto& self = *static_cast<JackStream*>(data);
    if (frames > self.capacity_frames_) self.report("the JACK buffer size has changed beyond the stream's buffers");
    return 0;
  }

  static void shutdown(jack_status_t, const char*, void* data) noexcept {
    auto& self = *static_cast<JackStream*>(data);
    // begin() precedes the report, so a close prompted by the error already sees the shutdown and
    // skips the deactivation. end() comes last because close() waits for it, up to its time limit,
    // before the stream goes away.
    self.notice_.begin();
    self.report("the device associated with the stream is no longer available");
    self.notice_.end();
  }

  JackStreamSpec spec_;
  bool output_ = true;
  StreamErrorCallback error_;
  OutputDataCallback output_callback_;
  InputDataCallback input_callback_;
  jack_client_t* client_ = nullptr;
  bool active_ = false;
  std::vector<std::string> targets_;
  std::vector<jack_port_t*> ports_;
  jack_port_t* order_port_ = nullptr;
  std::string own_name_;
  // Parallel to ports_; the pointers hold only for the current cycle.
  std::vector<float*> buffers_;
  jack_nframes_t capacity_frames_ = 0;
  // Only the scratch of the callback's sample type is given a size; the other two stay empty.
  std::vector<float> f32_;
  std::vector<std::int16_t> i16_;
  std::vector<std::uint16_t> u16_;
  JackShutdownNotice notice_;
  std::atomic<bool> reported_{false};
};

// Whichever stream starts later makes the connections, so the start order does not matter: an
// output started after two inputs is joined to both. The lock is held throughout, so no listed
// stream can finish leaving while it is being connected.
void ClientOrder::join(JackStream& stream) {
  const std::lock_guard lock(mutex_);
  if (stream.is_output()) {
    for (JackStream* input : inputs_) (void)input->run_before(stream);
    outputs_.push_back(&stream);
  } else {
    for (JackStream* output : outputs_) (void)stream.run_before(*output);
    inputs_.push_back(&stream);
  }
}

// Nothing is disconnected here; the order connections end with the client's ports when it closes.
void ClientOrder::leave(JackStream& stream) {
  const std::lock_guard lock(mutex_);
  std::erase(stream.is_output() ? outputs_ : inputs_, &stream);
}

}  // namespace

// Returns a stream that is open but not running until start(). On failure the stream is destroyed
// here, which closes any client it had opened.
std::expected<std::unique_ptr<AudioStream>, std::string> build_jack_output_stream(const JackStreamSpec& spec,
                                                                                 OutputDataCallback data,
                                                                                 StreamErrorCallback error) {
  auto stream = std::make_unique<JackStream>(spec, true, std::move(error));
  if (auto opened = stream->open(&data, nullptr); !opened) return Error(opened.error());
  return stream;
}

std::expected<std::unique_ptr<AudioStream>, std::string> build_jack_input_stream(const JackStreamSpec& spec,
                                                                                InputDataCallback data,
                                                                                StreamErrorCallback error) {
  auto stream = std::make_unique<JackStream>(spec, false, std::move(error));
  if (auto opened = stream->open(nullptr, &data); !opened) return Error(opened.error());
  return stream;
}

}  // namespace lumetra
