// The audio host on a private PulseAudio server (the program's default device system), recorded
// through the null sink's monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "audio/pulse_stream.hpp"
#include "audio/rtaudio_host.hpp"
#include "pulse_rig.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;

struct Counters {
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> frames{0};
};

OutputDataCallback constant_output(Counters& counters, float value) {
  return std::function<void(std::span<float>)>([&counters, value](std::span<float> buffer) {
    std::ranges::fill(buffer, value);
    counters.calls.fetch_add(1, std::memory_order_relaxed);
    counters.frames.fetch_add(buffer.size() / 2, std::memory_order_relaxed);
  });
}

// What `pactl` prints for `arguments` on `server`.
std::string pactl(const test::PulseServer& server, const std::string& arguments) {
  const std::string command = "pactl --server=" + server.address() + " " + arguments + " 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, read);
  pclose(pipe);
  return out;
}

// Every "<field>: <number>" in a `pactl list` output.
std::vector<long> numbers_of(const std::string& listing, const std::string& field) {
  std::vector<long> found;
  const std::regex pattern(field + ": ([0-9]+)");
  for (auto match = std::sregex_iterator(listing.begin(), listing.end(), pattern); match != std::sregex_iterator(); ++match) {
    found.push_back(std::stol((*match)[1]));
  }
  return found;
}

TEST(RtAudioHostOnPulse, TheDefaultDeviceIsTheNullSinkInFloatStereoAt48kHz) {
  test::PulseServer server;
  REQUIRE_PULSE(server);
  server.use();
  auto host = make_rtaudio_host({.api = AudioApi::Pulse});
  auto device = host->default_output_device();
  ASSERT_TRUE(device) << device.error();
  ASSERT_TRUE(device->has_value());
  auto config = host->default_output_config(**device);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->format, SampleFormat::F32);
  auto name = host->device_name(**device);
  ASSERT_TRUE(name) << name.error();
  EXPECT_FALSE(name->empty());
}

// The process's file mode mask, read without changing it.
std::string process_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:")) return line;
  return "";
}

// At start the page lists the devices on one thread while the output opens on another: each must find
// the server's device every time (it once found none, or hung past the open's time limit). The client
// library sets the process's umask to 077 and back while it makes a missing cookie file (a user's first
// start), so two connections made at once could leave it at 077, and every file the program wrote from
// then on was private.
TEST(RtAudioHostOnPulse, ListingDevicesWhileAnOutputOpensFindsTheDeviceOnBothThreads) {
  test::PulseServer server;
  REQUIRE_PULSE(server);
  server.use();
  const std::string umask_before = process_umask();
  ASSERT_FALSE(umask_before.empty());
  char config_name[] = "/tmp/lumetra-pulse-config-XXXXXX";
  // Each round gets a configuration folder without a cookie yet; the one before comes back however the test ends.
  struct ConfigFolders {
    const char* before = std::getenv("XDG_CONFIG_HOME");
    std::string saved = before ? before : "";
    std::filesystem::path made;
    ~ConfigFolders() {
      if (before) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
      else unsetenv("XDG_CONFIG_HOME");
      std::filesystem::remove_all(made);
    }
  } folders{.made = mkdtemp(config_name)};
  const std::filesystem::path& config = folders.made;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    setenv("XDG_CONFIG_HOME", (config / std::to_string(round)).c_str(), 1);
    std::atomic<bool> listed{false};
    std::thread lister([&] {
      auto host = make_rtaudio_host({.api = AudioApi::Pulse});
      auto devices = host->output_devices();
      listed = devices && !devices->empty();
    });
    auto host = make_rtaudio_host({.api = AudioApi::Pulse});
    auto device = host->default_output_device();
    Counters counters;
    std::expected<std::unique_ptr<AudioStream>, std::string> stream = std::unexpected(std::string("no device"));
    if (device && *device) {
      stream = host->build_output_stream(**device, {2, 48000, std::nullopt}, constant_output(counters, 0.0f),
                                         [](std::string_view) {});
    }
    lister.join();
    ASSERT_TRUE(device && *device) << (device ? "no default output device" : device.error());
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_TRUE(listed) << "the other thread's listing found no device";
    EXPECT_EQ(process_umask(), umask_before);
  }
}

// The server holds four blocks of a configured buffer size, and the default queue without one: the
// queue follows the buffer size in use. Nothing is left in the environment for the program's children
// (libpulse takes PULSE_LATENCY_MSEC over any stream's own queue).
TEST(RtAudioHostOnPulse, TheServersQueueOfAStreamIsFourBlocksOfItsBufferSizeOrTheDefaultQueue) {
  test::PulseServer server;
  REQUIRE_PULSE(server);
  server.use();
  ASSERT_EQ(std::getenv("PULSE_LATENCY_MSEC"), nullptr) << "set before the test's main";
  auto host = make_rtaudio_host({.api = AudioApi::Pulse});
  auto device = host->default_output_device();
  ASSERT_TRUE(device && *device);
  for (const std::optional<std::uint32_t> frames : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(512),
                                                    std::optional<std::uint32_t>(1024)}) {
    const std::uint32_t block = frames.value_or(kDefaultBufferFrames);
    SCOPED_TRACE("buffer of " + std::to_string(block) + " frames");
    Counters counters;
    auto stream = host->build_output_stream(**device, {2, 48000, frames}, constant_output(counters, 0.1f),
                                            [](std::string_view) {});
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->start());
    std::this_thread::sleep_for(300ms);
    // The queue is full right after each refill; take the fullest of a few readings.
    long fullest = 0;
    for (int reading = 0; reading < 10; ++reading) {
      for (long usec : numbers_of(pactl(server, "list sink-inputs"), "Buffer Latency")) fullest = std::max(fullest, usec);
      std::this_thread::sleep_for(20ms);
    }
    const long block_usec = static_cast<long>(block) * 1'000'000 / 48000;
    const long queue_usec = static_cast<long>(frames ? 4 * block : kDefaultPulseQueueFrames) * 1'000'000 / 48000;
    EXPECT_GT(fullest, queue_usec - block_usec);
    EXPECT_LE(fullest, queue_usec + 100);
    EXPECT_EQ(counters.frames.load() % block, 0u) << "the stream renders whole blocks";
  }
  EXPECT_EQ(std::getenv("PULSE_LATENCY_MSEC"), nullptr);
}

// Two sinks with one description are two devices of one name; the default device is the server's
// default sink whatever its name, and a stream on it moves with the default.
TEST(RtAudioHostOnPulse, SinksOfOneNameAreToldApartAndAStreamOnTheDefaultFollowsIt) {
  test::PulseServer server;
  REQUIRE_PULSE(server);
  server.use();
  // A second null sink has the first one's description, "Null Output".
  pactl(server, "load-module module-null-sink sink_name=twin rate=48000");
  auto host = make_rtaudio_host({.api = AudioApi::Pulse});
  auto outputs = host->output_devices();
  ASSERT_TRUE(outputs) << outputs.error();
  std::vector<std::string> names;
  for (AudioDevice output : *outputs) names.push_back(host->device_name(output).value_or("?"));
  EXPECT_EQ(std::ranges::count(names, "Null Output"), 2) << testing::PrintToString(names);

  auto device = host->default_output_device();
  ASSERT_TRUE(device) << device.error();
  ASSERT_TRUE(*device) << "two sinks of one name must leave the default in place";
  EXPECT_EQ(host->device_name(**device).value_or(""), "Null Output");
  Counters counters;
  auto stream = host->build_output_stream(**device, {2, 48000, std::nullopt}, constant_output(counters, 0.1f),
                                          [](std::string_view) {});
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  pactl(server, "set-default-sink twin");
  std::smatch twin;
  const std::string sinks = pactl(server, "list short sinks");
  ASSERT_TRUE(std::regex_search(sinks, twin, std::regex("([0-9]+)\ttwin\t")));
  std::string inputs;
  for (int reading = 0; reading < 50 && inputs.find("Sink: " + twin[1].str() + "\n") == std::string::npos; ++reading) {
    std::this_thread::sleep_for(20ms);
    inputs = pactl(server, "list sink-inputs");
  }
  EXPECT_NE(inputs.find("Sink: " + twin[1].str() + "\n"), std::string::npos) << "the stream stays on the old default:\n" << inputs;
}

// A named device is the device the operator chose: when it goes away mid-show, the output faults once instead
// of being moved to another sink (the laptop's speakers in place of the PA) under the old name; the same for
// an input on a named source.
TEST(RtAudioHostOnPulse, AStreamOnANamedDeviceFaultsWhenTheDeviceGoesInsteadOfMovingToAnother) {
  test::PulseServer server;
  REQUIRE_PULSE(server);
  server.use();
  const std::string module = pactl(server, "load-module module-null-sink sink_name=second rate=48000 "
                                           "sink_properties=device.description=Second");
  auto host = make_rtaudio_host({.api = AudioApi::Pulse});
  auto named = [&](auto devices, const std::string& name) -> std::optional<AudioDevice> {
    if (!devices) return std::nullopt;
    for (AudioDevice device : *devices)
      if (host->device_name(device).value_or("") == name) return device;
    return std::nullopt;
  };
  const auto output = named(host->output_devices(), "Second");
  const auto input = named(host->input_devices(), "Monitor of Second");
  ASSERT_TRUE(output && input);
  Counters counters;
  std::atomic<int> output_errors{0}, input_errors{0};
  auto playing = host->build_output_stream(*output, {2, 48000, std::nullopt}, constant_output(counters, 0.1f),
                                           [&](std::string_view) { ++output_errors; });
  auto capturing = host->build_input_stream(
      *input, {2, 48000, std::nullopt}, std::function<void(std::span<const float>)>([](std::span<const float>) {}),
      [&](std::string_view) { ++input_errors; });
  ASSERT_TRUE(playing && capturing);
  ASSERT_TRUE((*playing)->start() && (*capturing)->start());
  std::this_thread::sleep_for(200ms);

  pactl(server, "unload-module " + std::to_string(std::stoi(module)));
  const auto reported_by = std::chrono::steady_clock::now() + 2s;
  while ((output_errors == 0 || input_errors == 0) && std::chrono::steady_clock::now() < reported_by)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(output_errors.load(), 1);
  EXPECT_EQ(input_errors.load(), 1);
  EXPECT_EQ(pactl(server, "list short sink-inputs"), "") << "the output was moved to another sink";
  EXPECT_EQ(pactl(server, "list short source-outputs"), "") << "the input was moved to another source";
}

// An input on the sink's monitor captures what the output plays, in each sample type the host offers.
TEST(RtAudioHostOnPulse, AnInputOnTheMonitorCapturesWhatTheOutputPlaysInEverySampleType) {
  test::PulseServer server;
  REQUIRE_PULSE(server);
  server.use();
  auto host = make_rtaudio_host({.api = AudioApi::Pulse});
  auto output = host->default_output_device();
  ASSERT_TRUE(output && *output);
  auto inputs = host->input_devices();
  ASSERT_TRUE(inputs) << inputs.error();
  const auto monitor = std::ranges::find_if(*inputs, [&](AudioDevice device) {
    return host->device_name(device).value_or("") == "Monitor of Null Output";
  });
  ASSERT_NE(monitor, inputs->end());
  Counters counters;
  auto playing = host->build_output_stream(**output, {2, 48000, std::nullopt}, constant_output(counters, 0.25f),
                                           [](std::string_view) {});
  ASSERT_TRUE(playing && (*playing)->start());

  // What each type carries for 0.25 (the server converts the sink's float), and the frames seen.
  std::atomic<int> f32{0}, i16{0}, u16{0};
  std::atomic<std::size_t> odd_pieces{0};
  const InputDataCallback callbacks[] = {
      std::function<void(std::span<const float>)>([&](std::span<const float> samples) {
        odd_pieces += samples.size() % 2;
        f32 += static_cast<int>(std::ranges::count(samples, 0.25f));
      }),
      std::function<void(std::span<const std::int16_t>)>([&](std::span<const std::int16_t> samples) {
        odd_pieces += samples.size() % 2;
        i16 += static_cast<int>(std::ranges::count(samples, std::int16_t{8192}));
      }),
      std::function<void(std::span<const std::uint16_t>)>([&](std::span<const std::uint16_t> samples) {
        odd_pieces += samples.size() % 2;
        u16 += static_cast<int>(std::ranges::count(samples, std::uint16_t{32768 + 8192}));
      }),
  };
  std::vector<std::unique_ptr<AudioStream>> captures;
  for (const InputDataCallback& callback : callbacks) {
    auto capture = host->build_input_stream(*monitor, {2, 48000, std::nullopt}, callback, [](std::string_view) {});
    ASSERT_TRUE(capture) << capture.error();
    ASSERT_TRUE((*capture)->start());
    captures.push_back(std::move(*capture));
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((f32 < 4800 || i16 < 4800 || u16 < 4800) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  captures.clear();
  EXPECT_GE(f32.load(), 4800);
  EXPECT_GE(i16.load(), 4800);
  EXPECT_GE(u16.load(), 4800);
  EXPECT_EQ(odd_pieces.load(), 0u) << "every capture hands on whole frames";
}

// Channel k of a stream is output k of the device whatever names the device gives its outputs: a 5.1 or
// quadraphonic interface, or one of numbered outputs, carries the programme on 1/2 and LTC on 3 where the
// operator routed them, never remixed onto other outputs by position name.
TEST(RtAudioHostOnPulse, EveryChannelOfAStreamReachesTheDevicesOutputOfThatNumber) {
  const struct {
    test::SoundServer kind;
    const char* map;
    std::uint16_t stream_channels;
  } cases[] = {
      {test::SoundServer::PulseAudio, "front-left,front-right,rear-left,rear-right,front-center,lfe", 6},
      {test::SoundServer::PulseAudio, "front-left,front-right,rear-left,rear-right", 4},
      {test::SoundServer::PulseAudio, "aux0,aux1,aux2,aux3", 3},
      {test::SoundServer::PipeWire, "front-left,front-right,rear-left,rear-right", 4},
      {test::SoundServer::PipeWire, "aux0,aux1", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    test::PulseServer server(c.kind);
    REQUIRE_PULSE(server);
    server.use();
    const auto outputs = static_cast<std::uint16_t>(std::ranges::count(std::string_view(c.map), ',') + 1);
    pactl(server, "load-module module-null-sink sink_name=interface rate=48000 format=float32le channels=" +
                      std::to_string(outputs) + " channel_map=" + c.map + " sink_properties=device.description=Interface");
    auto host = make_rtaudio_host({.api = AudioApi::Pulse});
    std::optional<AudioDevice> device;
    for (int listing = 0; listing < 50 && !device; ++listing) {
      if (auto devices = host->output_devices())
        for (AudioDevice output : *devices)
          if (host->device_name(output).value_or("") == "Interface") device = output;
      if (!device) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(device);
    const std::uint16_t channels = c.stream_channels;
    auto stream = host->build_output_stream(
        *device, {channels, 48000, std::nullopt},
        std::function<void(std::span<float>)>([channels](std::span<float> buffer) {
          for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i % channels + 1) / 16.0f;
        }),
        [](std::string_view) {});
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->start());
    // The monitor recorded in the device's own map, one float per output.
    const std::string file = server.runtime() + "/interface.raw";
    const std::string record = "timeout 4 parec --server=" + server.address() + " -d interface.monitor --raw --format=float32le " +
                               "--rate=48000 --channels=" + std::to_string(outputs) + " --channel-map=" + c.map +
                               " --latency-msec=20 > " + file + " 2>/dev/null";
    ASSERT_NE(std::system(record.c_str()), -1);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> recorded(bytes.size() / sizeof(float));
    std::memcpy(recorded.data(), bytes.data(), recorded.size() * sizeof(float));
    std::size_t heard = 0, wrong = 0;
    for (std::size_t frame = 0; frame + outputs <= recorded.size(); frame += outputs) {
      if (std::all_of(recorded.begin() + frame, recorded.begin() + frame + outputs, [](float v) { return v == 0.0f; })) continue;
      ++heard;
      for (std::uint16_t output = 0; output < outputs; ++output) {
        const float expected = output < channels ? static_cast<float>(output + 1) / 16.0f : 0.0f;
        if (std::abs(recorded[frame + output] - expected) > 1e-4f) ++wrong;
      }
    }
    EXPECT_GE(heard, 24000u);
    std::string middle;  // a few frames from the middle of the recording, for the failure's text
    for (std::size_t i = 0; i < std::min<std::size_t>(recorded.size() / 2, 4 * outputs); ++i)
      middle += std::to_string(recorded[recorded.size() / 2 / outputs * outputs + i]) + " ";
    EXPECT_EQ(wrong, 0u) << "of " << heard << " frames; " << middle;
  }
}

// ALSA's default device on a machine without a sound card is PulseAudio's ALSA plugin: the same
// checks reach RtAudio's ALSA stream, its write errors included.
class OnDefaultDevice : public testing::TestWithParam<AudioApi> {};

INSTANTIATE_TEST_SUITE_P(RtAudioHost, OnDefaultDevice, testing::Values(AudioApi::Pulse, AudioApi::Alsa),
                         [](const testing::TestParamInfo<AudioApi>& info) {
                           return info.param == AudioApi::Pulse ? "PulseAudio" : "AlsaThroughPulseAudio";
                         });

// With no buffer size given the stream must still call back in real buffers at the device's pace:
// asked for none, the layer would call back with empty buffers in a busy loop and play nothing.
TEST_P(OnDefaultDevice, AStreamWithoutABufferSizeCallsBackInRealBuffersAtTheDevicesPaceAndIsHeard) {
  test::PulseServer server;
  REQUIRE_PULSE(server);
  server.use();
  auto host = make_rtaudio_host({.api = GetParam()});
  auto device = host->default_output_device();
  ASSERT_TRUE(device) << device.error();
  ASSERT_TRUE(*device) << "no default output device";
  test::MonitorRecording recording(server);
  ASSERT_TRUE(recording.ok());
  ASSERT_TRUE(recording.wait_until_flowing());
  Counters counters;
  auto stream = host->build_output_stream(**device, {2, 48000, std::nullopt}, constant_output(counters, 0.25f),
                                          [](std::string_view) {});
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  std::this_thread::sleep_for(1500ms);
  const std::uint64_t calls = counters.calls.load();
  const std::uint64_t frames = counters.frames.load();
  stream->reset();
  const std::vector<float> samples = recording.stop();

  EXPECT_EQ(frames, calls * kDefaultBufferFrames);
  // 1.5 s at 48 kHz is 72000 frames; the device queues a few buffers ahead at the start, and a null
  // sink whose thread ran late (a loaded machine) catches up in a burst. A busy loop would run millions.
  EXPECT_GT(frames, 48000u);
  EXPECT_LT(frames, 3 * 72000u);
  const auto heard = std::ranges::count(samples, 0.25f);
  EXPECT_GT(heard, 2 * 24000) << "the monitor must carry the stream's samples unchanged";
}

// ALSA's plugin takes up to 32 channels and the server mixes them down, quieter: a stream opens the
// sink's two.
TEST_P(OnDefaultDevice, TheDefaultOutputOpensTheSinksTwoChannels) {
  test::PulseServer server;
  REQUIRE_PULSE(server);
  server.use();
  auto host = make_rtaudio_host({.api = GetParam()});
  auto device = host->default_output_device();
  ASSERT_TRUE(device && *device);
  auto config = host->default_output_config(**device);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->channels, 2);
  auto ranges = host->supported_output_configs(**device);
  ASSERT_TRUE(ranges) << ranges.error();
  EXPECT_TRUE(std::ranges::any_of(*ranges, [&](const ConfigRange& range) {
    return range.channels == config->channels && range.min_rate <= 48000 && 48000 <= range.max_rate;
  }));
  Counters counters;
  auto stream = host->build_output_stream(**device, {config->channels, 48000, std::nullopt},
                                          constant_output(counters, 0.1f), [](std::string_view) {});
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  std::this_thread::sleep_for(200ms);
  const std::string inputs = pactl(server, "list sink-inputs");
  EXPECT_NE(inputs.find(" 2ch 48000Hz"), std::string::npos) << inputs;
}

TEST_P(OnDefaultDevice, AKilledServerReportsOneStreamErrorAndTheStreamNoLongerRacesAhead) {
  test::PulseServer server;
  REQUIRE_PULSE(server);
  server.use();
  auto host = make_rtaudio_host({.api = GetParam()});
  auto device = host->default_output_device();
  ASSERT_TRUE(device && *device);
  Counters counters;
  std::atomic<int> errors{0};
  auto stream = host->build_output_stream(**device, {2, 48000, std::nullopt}, constant_output(counters, 0.0f),
                                          [&](std::string_view) { ++errors; });
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(errors.load(), 0);

  server.kill();
  const auto reported_by = std::chrono::steady_clock::now() + 1s;
  while (errors == 0 && std::chrono::steady_clock::now() < reported_by) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(errors.load(), 1);
  // Every write to a dead server fails at once; the stream is held to its buffer's duration.
  const std::uint64_t before = counters.frames.load();
  std::this_thread::sleep_for(500ms);
  const std::uint64_t during = counters.frames.load() - before;
  EXPECT_LT(during, 2 * 24000u) << "half a second ran " << during << " frames";
  EXPECT_EQ(errors.load(), 1);
  const auto releasing = std::chrono::steady_clock::now();
  stream->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - releasing, 1s);
}

}  // namespace
}  // namespace lumetra
