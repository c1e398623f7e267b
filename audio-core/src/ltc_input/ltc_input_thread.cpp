/*
 * Runs the LTC input on a thread of its own, which opens the audio host and stream, keeps them
 * alive and releases them. start_ltc_input_thread launches it and waits for one report through a
 * promise; the thread sends that report once the stream has started or opening has failed. After
 * success the thread only waits on the stop channel while the host's callbacks do the decoding.
 * The caller holds the sending end, and stop_ltc_input_thread uses it before joining.
 */
#include "ltc_input/ltc_input_thread.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>
#include <vector>

#include "audio/backend_error.hpp"
#include "files/os_error.hpp"
#include "ltc_input/ltc_capture.hpp"

namespace lumetra {

namespace {

using Failure = std::unexpected<std::string>;

// One message serves three cases: no name configured, no device of that name, and more than one. A
// failure to list the devices keeps the host's own error text.
std::expected<AudioDevice, std::string> find_unique_input(AudioHost& host, const std::optional<std::string>& name) {
  auto devices = host.input_devices();
  if (!devices) return Failure(backend_error_text(devices.error()));
  constexpr const char* notUnique = "LTC 输入设备不存在或名称不唯一";
  if (!name) return Failure(notUnique);
  std::span<const AudioDevice> remaining(*devices);
  std::optional<AudioDevice> found = next_input_device_named(host, remaining, *name);
  // The first search has moved `remaining` past its match, so the same call now looks only at the
  // devices after it. A second hit makes the name ambiguous.
  if (!found || next_input_device_named(host, remaining, *name)) return Failure(notUnique);
  return *found;
}

std::expected<InputDataCallback, std::string> capture_callback(SampleFormat format,
                                                               std::shared_ptr<LtcCaptureState> state) {
  switch (format) {
    case SampleFormat::F32:
      // The callback holds a shared pointer, so copies of it still feed the same decoder, which
      // lives as long as the callback does.
      return InputDataCallback([state](std::span<const float> b) { capture_ltc_f32(*state, b); });
    case SampleFormat::I16:
      return InputDataCallback([state](std::span<const std::int16_t> b) { capture_ltc_i16(*state, b); });
    case SampleFormat::U16:
      return InputDataCallback([state](std::span<const std::uint16_t> b) { capture_ltc_u16(*state, b); });
    default:
      return Failure("LTC input unsupported format: " + std::string(sample_format_name(format)));
  }
}

// Everything the thread opened, released in reverse order: the stream before its host.
struct OpenInput {
  std::unique_ptr<AudioHost> host;
  std::unique_ptr<AudioStream> stream;

  void release() {
    stream.reset();
    host.reset();
  }
};

std::expected<void, std::string> open_input(OpenInput& open, const TimecodeSettings& timecode,
                                            const std::shared_ptr<SharedTimecode>& shared,
                                            const AudioHostFactory& makeHost) {
  auto host = makeHost();
  if (!host) return Failure(host.error());
  // Stored at once, so that the caller can release the host whichever later step fails.
  open.host = std::move(*host);
  auto device = find_unique_input(*open.host, timecode.ltcInput);
  if (!device) return Failure(device.error());
  auto config = open.host->default_input_config(*device);
  if (!config) return Failure(config.error());
  // The channel is zero-based: a two-channel device accepts 0 and 1.
  if (timecode.ltcInputChannel >= config->channels) return Failure("LTC 输入通道超出声卡通道数");

  // Cleared before the stream is built, so a fault the new stream raises is not wiped out.
  shared->inputFault.store(false, std::memory_order_relaxed);
  auto state = std::make_shared<LtcCaptureState>(LtcCaptureState{
      .channels = config->channels,
      .channel = timecode.ltcInputChannel,
      .sampleRate = config->sample_rate,
      .bufferStartsAtCallback = open.host->cycle_aligned(),
      .timecode = shared,
      .decoder = make_ltc_decoder(config->sample_rate, timecode.rate, timecode.ltcThreshold),
  });
  auto data = capture_callback(config->format, std::move(state));
  if (!data) return Failure(data.error());
  const StreamConfig streamConfig{.channels = config->channels, .sample_rate = config->sample_rate,
                                  .buffer_frames = std::nullopt};
  // The error callback holds its own reference to the shared timecode, so it does not depend on
  // the data callback's state.
  auto stream = open.host->build_input_stream(*device, streamConfig, std::move(*data),
                                              [shared](std::string_view) { on_ltc_capture_error(*shared); });
  if (!stream) return Failure(stream.error());
  open.stream = std::move(*stream);
  if (auto started = open.stream->start(); !started) return Failure(started.error());
  return {};
}

}  // namespace

// Advances `remaining` past every device it examines, including the one returned, so repeated
// calls go through all matches. Devices whose name cannot be read are skipped.
std::optional<AudioDevice> next_input_device_named(AudioHost& host, std::span<const AudioDevice>& remaining,
                                                   std::string_view name) {
  while (!remaining.empty()) {
    const AudioDevice device = remaining.front();
    remaining = remaining.subspan(1);
    auto deviceName = host.device_name(device);
    if (deviceName && *deviceName == name) return device;
  }
  return std::nullopt;
}

// Thread body: reports exactly once, then blocks until stopped. The host and stream are opened and
// released on this same thread.
void run_ltc_input_thread(TimecodeSettings timecode, std::shared_ptr<SharedTimecode> shared,
                          AudioHostFactory host, std::promise<LtcInputReport> report, LtcStopReceiver stop) {
  OpenInput open;
  if (auto opened = open_input(open, timecode, shared, host); !opened) {
    open.release();  // the device is free again before the starter hears of the failure
    report.set_value(Failure(opened.error()));
    return;
  }
  // Sent only after the stream has started, so the starter never sees success for an input that
  // failed to open.
  report.set_value({});
  stop.wait();
  open.release();
}

std::expected<StartedLtcInput, std::string> start_ltc_input_thread(const TimecodeSettings& timecode,
                                                                   std::shared_ptr<SharedTimecode> shared,
                                                                   AudioHostFactory host) {
  auto [sender, receiver] = make_ltc_stop_channel();
  std::promise<LtcInputReport> report;
  // Must be taken before the promise is moved into the thread.
  std::future<LtcInputReport> reply = report.get_future();
  std::thread thread;
  try {
    // The lambda is mutable because its captures are moved on into the thread body; the promise
    // cannot be copied.
    thread = std::thread([timecode, shared = std::move(shared), host = std::move(host), report = std::move(report),
                          receiver = std::move(receiver)]() mutable {
      pthread_setname_np(pthread_self(), kLtcInputThreadName);
      run_ltc_input_thread(std::move(timecode), std::move(shared), std::move(host), std::move(report),
                           std::move(receiver));
    });
  } catch (const std::system_error& error) {
    // The thread never began, so there is nothing to join or detach.
    return Failure(os_error_text(error.code()));
  }

  std::string failure;
  // Bounds the caller's wait when a device is slow to open.
  if (reply.wait_for(kLtcInputReportTimeout) != std::future_status::ready) {
    failure = "timed out waiting on channel";
  } else {
    // get() throws if the promise was destroyed without a report, which is told apart from a
    // reported failure.
    try {
      LtcInputReport result = reply.get();
      // The sender goes to the caller together with the thread, because losing it would end the
      // input.
      if (result) return StartedLtcInput{std::move(sender), std::move(thread)};
      failure = result.error();
    } catch (const std::future_error&) {
      failure = "channel is empty and sending half is closed";
    }
  }
  // Dropping the only sender closes the stop channel, so a thread still opening ends on its own.
  thread.detach();
  return Failure(failure);
}

void stop_ltc_input_thread(StartedLtcInput& input) {
  // The signal must come before the join: the thread is blocked waiting for it, and joining first
  // would hang. On return the stream and host have been released.
  input.stop.send();
  if (input.thread.joinable()) input.thread.join();
}

}  // namespace lumetra
