/*
 * Lists the server's sinks and sources, gives each an id and turns a chosen id into the
 * specification of a stream. Queries share one connection that is kept between calls; their
 * callbacks fill a local listing on the loop's thread while the caller waits. remember() stores
 * the results in known_, and an AudioDevice is an index into that vector, so a device has to be
 * listed before its name, configuration or streams can be asked for. Streams do not use the
 * listing connection: each opens its own.
 */
#include "audio/pulse_host.hpp"

#include <array>
#include <optional>

#include "audio/backend_error.hpp"
#include "audio/pulse_connection.hpp"
#include "audio/pulse_stream.hpp"
#include "audio/rtaudio_host.hpp"

namespace lumetra {
namespace {

using Error = std::unexpected<std::string>;

// The server converts any rate; these are the ones offered as supported configurations.
constexpr std::array<std::uint32_t, 8> kOfferedRates = {8000, 16000, 22050, 32000, 44100, 48000, 96000, 192000};

// A sink or source as the last listing saw it. The default output is a device of its own: a stream
// on it follows the server's default sink, wherever that moves.
struct PulseDevice {
  // Direction, default flag and server name together identify a device in remember(); the
  // description and configuration may change between listings.
  bool output = true;
  bool follows_default = false;
  std::string name;  // the server's name, unique among sinks (sources)
  std::string description;
  DeviceConfig config;
};

// Only little-endian 16-bit maps to I16. A 24-bit or big-endian 16-bit device is therefore offered
// as F32.
SampleFormat format_of(pa_sample_format_t format) {
  if (format == PA_SAMPLE_S16LE) return SampleFormat::I16;
  return SampleFormat::F32;  // the server converts every other format; float loses nothing
}

template <typename Info>
PulseDevice device_of(const Info& info, bool output) {
  // The strings are copied because libpulse's info structure is valid only during the callback.
  return {output, false, info.name, info.description ? info.description : info.name,
          DeviceConfig{info.sample_spec.channels, info.sample_spec.rate, format_of(info.sample_spec.format)}};
}

// Belongs to the waiting caller and is filled by the loop's thread. The caller sleeps with the
// lock released meanwhile, so the two never touch it at once.
struct Listing {
  pa_threaded_mainloop* loop;
  std::vector<PulseDevice> devices;
};

template <typename Info>
void collect(pa_context*, const Info* info, int end, void* data, bool output) {
  auto& listing = *static_cast<Listing*>(data);
  // libpulse calls once per entry with end at 0, then once more with a positive value at the end
  // of the list or a negative one on an error. That last call carries no entry, so info must not
  // be read.
  if (end != 0) {
    pa_threaded_mainloop_signal(listing.loop, 0);
    return;
  }
  listing.devices.push_back(device_of(*info, output));
}

void collect_sink(pa_context* c, const pa_sink_info* info, int end, void* data) { collect(c, info, end, data, true); }
void collect_source(pa_context* c, const pa_source_info* info, int end, void* data) { collect(c, info, end, data, false); }

struct ServerDefaults {
  pa_threaded_mainloop* loop;
  std::string sink;
};

// The name stays empty when the query fails or the server has no default sink, and
// default_output_device() reads that as no device.
void collect_defaults(pa_context*, const pa_server_info* info, void* data) {
  auto& defaults = *static_cast<ServerDefaults*>(data);
  if (info != nullptr && info->default_sink_name != nullptr) defaults.sink = info->default_sink_name;
  pa_threaded_mainloop_signal(defaults.loop, 0);
}

class PulseHost final : public AudioHost {
 public:
  explicit PulseHost(std::string client_name) : client_name_(std::move(client_name)) {}

  std::expected<std::optional<AudioDevice>, std::string> default_output_device() override {
    auto connection = connected();
    if (!connection) return Error(connection.error());
    PulseConnection::Lock lock(**connection);
    // Declared after the lock and used only under it, like the listing below; wait_for cancels an
    // unanswered query, so no late callback can reach either.
    ServerDefaults defaults{(*connection)->loop(), {}};
    if (!(*connection)->wait_for(pa_context_get_server_info((*connection)->context(), &collect_defaults, &defaults))) {
      return Error((*connection)->error_text());
    }
    if (defaults.sink.empty()) return std::nullopt;
    Listing listing{(*connection)->loop(), {}};
    pa_operation* sink = pa_context_get_sink_info_by_name((*connection)->context(), defaults.sink.c_str(), &collect_sink, &listing);
    // A default that names a sink that has just gone is no default.
    if (!(*connection)->wait_for(sink) || listing.devices.empty()) return std::nullopt;
    // The query was by name, so the listing holds that one sink. The flag is set before remember()
    // because it is part of the identity: the default gets an id apart from the same sink in the
    // output list.
    PulseDevice device = std::move(listing.devices.front());
    device.follows_default = true;
    return remember(std::move(device));
  }

  std::expected<std::vector<AudioDevice>, std::string> output_devices() override { return devices(true); }
  std::expected<std::vector<AudioDevice>, std::string> input_devices() override { return devices(false); }

  std::expected<std::string, std::string> device_name(AudioDevice device) override {
    auto known = find(device);
    if (!known) return Error(known.error());
    return (*known)->description;
  }

  std::expected<DeviceConfig, std::string> default_output_config(AudioDevice device) override {
    return default_config(device, true);
  }

  std::expected<DeviceConfig, std::string> default_input_config(AudioDevice device) override {
    return default_config(device, false);
  }

  std::expected<std::vector<ConfigRange>, std::string> supported_output_configs(AudioDevice device) override {
    // Going through default_config also rejects unknown ids and input devices.
    auto config = default_config(device, true);
    if (!config) return Error(config.error());
    std::vector<ConfigRange> ranges;
    // Each range has equal lower and upper rates, so the offer is eight fixed rates, all with the
    // device's own channel count and format.
    for (std::uint32_t rate : kOfferedRates) ranges.push_back({config->channels, config->format, rate, rate});
    return ranges;
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(
      AudioDevice device, const StreamConfig& config, OutputDataCallback data, StreamErrorCallback error) override {
    // The id is resolved to a server name here, so the stream keeps no reference to known_.
    auto spec = stream_spec(device, config);
    if (!spec) return Error(spec.error());
    return build_pulse_output_stream(*spec, std::move(data), std::move(error));
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      AudioDevice device, const StreamConfig& config, InputDataCallback data, StreamErrorCallback error) override {
    auto spec = stream_spec(device, config);
    if (!spec) return Error(spec.error());
    return build_pulse_input_stream(*spec, std::move(data), std::move(error));
  }

 private:
  // The listing connection, opened again once the server it talked to has gone.
  std::expected<PulseConnection*, std::string> connected() {
    // The pointer handed out is owned by the host and holds until a later call finds the
    // connection dead and replaces it.
    if (connection_ != nullptr && connection_->alive()) return connection_.get();
    connection_.reset();
    auto connection = PulseConnection::open(client_name_);
    if (!connection) return Error(connection.error());
    connection_ = std::move(*connection);
    return connection_.get();
  }

  std::expected<std::vector<AudioDevice>, std::string> devices(bool output) {
    auto connection = connected();
    if (!connection) return Error(connection.error());
    PulseConnection::Lock lock(**connection);
    Listing listing{(*connection)->loop(), {}};
    pa_context* context = (*connection)->context();
    // Sources are taken as the server lists them, which includes the monitors of sinks.
    pa_operation* operation = output ? pa_context_get_sink_info_list(context, &collect_sink, &listing)
                                     : pa_context_get_source_info_list(context, &collect_source, &listing);
    if (!(*connection)->wait_for(operation)) return Error((*connection)->error_text());
    std::vector<AudioDevice> found;
    // Ids are given only after the whole list has arrived, so a failed query leaves known_ as it
    // was.
    for (PulseDevice& device : listing.devices) found.push_back(remember(std::move(device)));
    return found;
  }

  // Ids stay with a device for the host's life: a sink keeps its id across listings.
  AudioDevice remember(PulseDevice device) {
    // With sinks A and B listed first they get ids 0 and 1. If A is then the default, that entry
    // gets 2, and a later listing finds A at 0 again and refreshes its description and
    // configuration in place. Entries are never erased, since that would shift the ids already
    // handed out.
    for (std::size_t id = 0; id < known_.size(); ++id) {
      PulseDevice& known = known_[id];
      if (known.output == device.output && known.follows_default == device.follows_default && known.name == device.name) {
        known = std::move(device);
        return {id};
      }
    }
    known_.push_back(std::move(device));
    return {known_.size() - 1};
  }

  // The pointer goes into known_ and can dangle once remember() appends, so callers use it at
  // once. An id stays valid here even if its device has left the server, as only the range is
  // checked.
  std::expected<const PulseDevice*, std::string> find(AudioDevice device) const {
    if (device.id >= known_.size()) {
      return Error(std::string("The requested device is no longer available. For example, it has been unplugged."));
    }
    return &known_[device.id];
  }

  std::expected<DeviceConfig, std::string> default_config(AudioDevice device, bool output) const {
    auto known = find(device);
    if (!known) return Error(known.error());
    if ((*known)->output != output) return Error(std::string("The requested stream type is not supported by the device."));
    return (*known)->config;
  }

  std::expected<PulseStreamSpec, std::string> stream_spec(AudioDevice device, const StreamConfig& config) const {
    auto known = find(device);
    if (!known) return Error(known.error());
    // Only an explicit 0 is refused; an empty buffer_frames compares unequal to 0 and selects the
    // defaults below. The block size is later a divisor when the stream works out its queue.
    if (config.buffer_frames == 0u) return Error(backend_error_text("a stream cannot run in buffers of 0 frames"));
    // An empty device name makes the stream connect without naming a sink, so the server may move
    // it along with its default; a named device is pinned. A request for 256 frames gives blocks
    // of 256 and a queue of kPulseQueueBlocks times 256.
    return PulseStreamSpec{.client_name = client_name_,
                           .device = (*known)->follows_default ? std::string() : (*known)->name,
                           .channels = config.channels,
                           .sample_rate = config.sample_rate,
                           .block_frames = config.buffer_frames.value_or(kDefaultBufferFrames),
                           .queue_frames = config.buffer_frames ? kPulseQueueBlocks * *config.buffer_frames
                                                                : kDefaultPulseQueueFrames};
  }

  std::string client_name_;
  std::unique_ptr<PulseConnection> connection_;
  std::vector<PulseDevice> known_;
};

}  // namespace

// Makes no contact with the server; the connection is opened by the first call that lists devices
// or asks for the default.
std::unique_ptr<AudioHost> make_pulse_host(const std::string& client_name) {
  return std::make_unique<PulseHost>(client_name);
}

}  // namespace lumetra
