#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "audio/rtaudio_host.hpp"
#include "jack_rig.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<AudioHost> jack_host(const std::string& stream_name) {
  return make_rtaudio_host({.api = AudioApi::Jack, .stream_name = stream_name, .connect_ports = false});
}

// RtAudio reports a JACK connection that timed out (a heavily loaded machine) as a server without
// devices, so an empty listing is made again a few times.
AudioDevice first_output(AudioHost& host) {
  auto devices = host.output_devices();
  for (int retry = 0; retry < 3 && (!devices || devices->empty()); ++retry) {
    std::this_thread::sleep_for(100ms);
    devices = host.output_devices();
  }
  EXPECT_TRUE(devices && !devices->empty());
  return devices && !devices->empty() ? devices->front() : AudioDevice{};
}

TEST(RtAudioHostOnJack, ListsTheServerAsOneDeviceWithItsDefaultConfiguration) {
  REQUIRE_SHARED_JACK_SERVER();
  test::JackServer server;  // of its own: other clients' ports would show as devices too
  REQUIRE_RUNNING(server);
  server.use();
  auto host = jack_host("rig-list");
  auto device = host->default_output_device();
  ASSERT_TRUE(device) << device.error();
  ASSERT_TRUE(device->has_value());
  EXPECT_EQ(host->device_name(**device).value_or(""), "system");
  auto config = host->default_output_config(**device);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->format, SampleFormat::F32);
  auto ranges = host->supported_output_configs(**device);
  ASSERT_TRUE(ranges) << ranges.error();
  ASSERT_FALSE(ranges->empty());
  EXPECT_EQ(ranges->front().min_rate, 48000u);
  auto inputs = host->input_devices();
  ASSERT_TRUE(inputs) << inputs.error();
  EXPECT_EQ(inputs->size(), 1u);
}

// Each sample type writes 0.5 full scale; the recorder must see exactly 0.5 on both ports.
TEST(RtAudioHostOnJack, OutputStreamsOfEverySampleTypeReachARecorderAtFullPrecision) {
  REQUIRE_SHARED_JACK_SERVER();
  const std::vector<std::pair<std::string, OutputDataCallback>> cases = {
      {"f32", std::function<void(std::span<float>)>([](std::span<float> b) { std::ranges::fill(b, 0.5f); })},
      {"i16", std::function<void(std::span<std::int16_t>)>([](std::span<std::int16_t> b) { std::ranges::fill(b, 16384); })},
      {"u16", std::function<void(std::span<std::uint16_t>)>([](std::span<std::uint16_t> b) { std::ranges::fill(b, 49152); })},
  };
  for (const auto& [format, callback] : cases) {
    SCOPED_TRACE(format);
    const std::string stream_name = "rig-out-" + format;
    auto host = jack_host(stream_name);
    auto stream = host->build_output_stream(first_output(*host), {2, 48000, 256}, callback, [](std::string_view) {});
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->start());
    test::JackRecorder recorder("rig-rec-" + format, 2, 48000);
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder.connect(stream_name + ":outport 0", 0));
    ASSERT_TRUE(recorder.connect(stream_name + ":outport 1", 1));
    const std::size_t start = recorder.frames();
    ASSERT_TRUE(recorder.wait_for_frames(start + 4096, 5s));
    const std::size_t end = recorder.frames();
    for (int port = 0; port < 2; ++port) {
      // Connections take effect at a cycle boundary: look at the last cycles only.
      for (std::size_t i = end - 1024; i < end; ++i) ASSERT_EQ(recorder.port(port)[i], 0.5f) << "frame " << i;
    }
  }
}

TEST(RtAudioHostOnJack, AnInputStreamDeliversWholeFrames) {
  REQUIRE_SHARED_JACK_SERVER();
  auto host = jack_host("rig-in");
  auto inputs = host->input_devices();
  ASSERT_TRUE(inputs && !inputs->empty());
  std::atomic<std::size_t> samples{0};
  std::atomic<bool> whole_frames{true};
  auto stream = host->build_input_stream(
      inputs->front(), {2, 48000, std::nullopt},
      std::function<void(std::span<const float>)>([&](std::span<const float> b) {
        if (b.size() % 2 != 0) whole_frames = false;
        samples += b.size();
      }),
      [](std::string_view) {});
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (samples < 4096 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GE(samples.load(), 4096u);
  EXPECT_TRUE(whole_frames);
}

TEST(RtAudioHostOnJack, ADeviceTheLayerDoesNotHaveFailsWithTheLayersText) {
  REQUIRE_SHARED_JACK_SERVER();
  auto host = jack_host("rig-bad");
  auto stream = host->build_output_stream(AudioDevice{99}, {2, 48000, 256},
                                          std::function<void(std::span<float>)>([](std::span<float>) {}),
                                          [](std::string_view) {});
  ASSERT_FALSE(stream);
  EXPECT_FALSE(stream.error().empty());
  EXPECT_FALSE(host->default_output_config(AudioDevice{99}));
}

// Another client (or the operator) may raise the server's period while a cue plays: the stream plays on at
// the new period, with no fault.
TEST(RtAudioHostOnJack, APeriodRaisedByAnotherClientWhilePlayingIsServedWithoutAFault) {
  REQUIRE_SHARED_JACK_SERVER();
  test::JackServer server(2, 2, 64);
  REQUIRE_RUNNING(server);
  server.use();
  std::atomic<int> errors{0};
  {
    auto host = jack_host("rig-period");
    auto stream = host->build_output_stream(first_output(*host), {2, 48000, 64},
                                            std::function<void(std::span<float>)>([](std::span<float> b) {
                                              std::ranges::fill(b, 0.5f);
                                            }),
                                            [&](std::string_view) { ++errors; });
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->start());
    test::JackRecorder recorder("rig-period-rec", 2, 4 * 48000);
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder.connect("rig-period:outport 0", 0));
    ASSERT_TRUE(recorder.connect("rig-period:outport 1", 1));
    jack_client_t* other = jack_client_open("rig-period-changer", JackNoStartServer, nullptr);
    ASSERT_NE(other, nullptr);
    for (jack_nframes_t period : {256u, 1024u}) {
      SCOPED_TRACE(period);
      ASSERT_EQ(jack_set_buffer_size(other, period), 0);
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (recorder.buffer_frames() != period && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
      ASSERT_EQ(recorder.buffer_frames(), period);
      const std::size_t start = recorder.frames();
      ASSERT_TRUE(recorder.wait_for_frames(start + 4 * period, 5s));
      const std::size_t end = recorder.frames();
      for (int port = 0; port < 2; ++port)
        for (std::size_t i = end - 2 * period; i < end; ++i) ASSERT_EQ(recorder.port(port)[i], 0.5f) << "frame " << i;
    }
    jack_client_close(other);
    EXPECT_EQ(errors.load(), 0);
  }
  server.kill();
  server.free_registry_slot();
}

TEST(RtAudioHostOnJack, KillingTheServerReportsAStreamErrorAndTheStreamStillReleases) {
  REQUIRE_SHARED_JACK_SERVER();
  test::JackServer server;
  REQUIRE_RUNNING(server);
  server.use();
  auto host = jack_host("rig-kill");
  std::atomic<int> errors{0};
  auto stream = host->build_output_stream(first_output(*host), {2, 48000, 256},
                                          std::function<void(std::span<float>)>([](std::span<float> b) {
                                            std::ranges::fill(b, 0.0f);
                                          }),
                                          [&](std::string_view) { ++errors; });
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(errors.load(), 0);
  server.kill();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (errors == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(errors.load(), 1);
  stream->reset();
  host.reset();
  server.free_registry_slot();
}

// The stream is released on the test's thread while the dying server notifies the client on JACK's:
// the release must not crash whichever comes first, and it ends once the server is gone. (A client
// that closes just while jackd shuts down holds jackd's shutdown until it is killed; the rig kills it
// after 5 s.)
TEST(RtAudioHostOnJack, ReleasingAStreamWhileItsServerDiesIsSafe) {
  REQUIRE_SHARED_JACK_SERVER();
  {
    test::JackServer server;
    REQUIRE_RUNNING(server);
    server.use();
    auto host = jack_host("rig-race");
    auto stream = host->build_output_stream(first_output(*host), {2, 48000, 256},
                                            std::function<void(std::span<float>)>([](std::span<float> b) {
                                              std::ranges::fill(b, 0.0f);
                                            }),
                                            [](std::string_view) {});
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->start());
    std::this_thread::sleep_for(50ms);
    std::thread killer([&] { server.kill(); });
    const auto releasing = std::chrono::steady_clock::now();
    stream->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - releasing, 10s);
    killer.join();
    host.reset();
    server.free_registry_slot();
  }
}

// An output that ran before the input in a cycle would play from the input's previous cycle, one
// period late: whichever stream starts first, the input's callback has already run in the cycle
// that the output's callback runs in. The ports that order them are not audio devices. On a busy
// machine a graph can overrun its period; the server's clock then moves on before the output runs,
// which reads as late here but is the overrun the server reports, so each late cycle must come with
// a reported overrun.
TEST(RtAudioHostOnJack, AnInputRunsBeforeAnOutputInEveryCycle) {
  REQUIRE_SHARED_JACK_SERVER();
  test::JackServer server;  // of its own: the device lists below hold only its clients
  REQUIRE_RUNNING(server);
  server.use();
  jack_client_t* clock = jack_client_open("rig-order-clock", JackNoStartServer, nullptr);
  ASSERT_NE(clock, nullptr);
  std::atomic<int> overruns{0};
  jack_set_xrun_callback(
      clock,
      [](void* count) {
        ++*static_cast<std::atomic<int>*>(count);
        return 0;
      },
      &overruns);
  ASSERT_EQ(jack_activate(clock), 0);
  for (const bool output_first : {true, false}) {
    SCOPED_TRACE(output_first ? "output started first" : "input started first");
    const std::string input_client = output_first ? "rig-order-in-a" : "rig-order-in-b";
    const std::string output_client = output_first ? "rig-order-out-a" : "rig-order-out-b";
    auto input_host = jack_host(input_client);
    auto host = jack_host(output_client);
    std::atomic<jack_nframes_t> input_cycle{0};
    std::atomic<int> cycles{0}, late{0};
    auto input_device = input_host->input_devices();
    ASSERT_TRUE(input_device && !input_device->empty());
    auto input = input_host->build_input_stream(
        input_device->front(), {1, 48000, std::nullopt},
        std::function<void(std::span<const float>)>([&](std::span<const float>) {
          input_cycle = jack_last_frame_time(clock);
        }),
        [](std::string_view) {});
    auto output = host->build_output_stream(
        first_output(*host), {2, 48000, 256},
        std::function<void(std::span<float>)>([&](std::span<float> b) {
          std::ranges::fill(b, 0.0f);
          if (input_cycle.load() == 0) return;
          ++cycles;
          if (input_cycle.load() != jack_last_frame_time(clock)) ++late;
        }),
        [](std::string_view) {});
    ASSERT_TRUE(input) << input.error();
    ASSERT_TRUE(output) << output.error();
    ASSERT_TRUE((output_first ? *output : *input)->start());
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE((output_first ? *input : *output)->start());
    std::this_thread::sleep_for(50ms);  // the joining connection takes effect at a cycle boundary
    late = 0;
    cycles = 0;
    overruns = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (cycles < 200 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_GE(cycles.load(), 200);
    EXPECT_LE(late.load(), overruns.load()) << late.load() << " late of " << cycles.load() << " cycles";
    const auto names = [&](auto devices) {
      std::vector<std::string> found;
      for (AudioDevice device : devices.value_or(std::vector<AudioDevice>{})) found.push_back(*host->device_name(device));
      return found;
    };
    EXPECT_EQ(std::ranges::count(names(host->output_devices()), output_client), 0);
    EXPECT_EQ(std::ranges::count(names(host->input_devices()), input_client), 0);
    input->reset();
    output->reset();
  }
  jack_deactivate(clock);
  jack_client_close(clock);
}

TEST(AudioApiFromEnvironment, ReadsTheThreeNamesAndRefusesOthers) {
  const char* saved = std::getenv("LUMETRA_AUDIO_API");
  const std::string kept = saved ? saved : "";
  struct Case {
    const char* value;
    std::optional<AudioApi> api;
  };
  for (const Case& c : {Case{nullptr, AudioApi::Pulse}, Case{"", AudioApi::Pulse}, Case{"pulse", AudioApi::Pulse},
                        Case{"jack", AudioApi::Jack}, Case{"alsa", AudioApi::Alsa}, Case{"JACK", std::nullopt},
                        Case{"jack ", std::nullopt}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) setenv("LUMETRA_AUDIO_API", c.value, 1); else unsetenv("LUMETRA_AUDIO_API");
    auto api = audio_api_from_environment();
    if (c.api) {
      ASSERT_TRUE(api);
      EXPECT_EQ(*api, *c.api);
    } else {
      ASSERT_FALSE(api);
      EXPECT_EQ(api.error(), std::string("环境变量 LUMETRA_AUDIO_API 只能是 pulse、jack 或 alsa：") + c.value);
    }
  }
  if (saved) setenv("LUMETRA_AUDIO_API", kept.c_str(), 1); else unsetenv("LUMETRA_AUDIO_API");
}

}  // namespace
}  // namespace lumetra
