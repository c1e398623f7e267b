// The engine on a real JACK server through the RtAudio host, recorded by a JACK client of the test.

#include <gtest/gtest.h>
#include <jack/midiport.h>
#include <ltc.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "audio/rtaudio_host.hpp"
#include "borrowed_host.hpp"
#include "engine_test_clips.hpp"
#include "devices/device_inventory_json.hpp"
#include "devices/list_devices.hpp"
#include "engine/engine_start.hpp"
#include "engine/send_engine_command.hpp"
#include "jack_rig.hpp"
#include "offline_host/offline_audio_host.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;

// Both the name the engine's host registers under and the prefix the recording test uses to build
// port names such as "lumetra-engine:outport 0", so the two cannot drift apart.
constexpr const char* kStream = "lumetra-engine";

// Returns a callable instead of a host because each start needs a host of its own: start_on_jack
// asks for a new factory on every retry. The flag is captured by value, so the callable stays
// valid after this function returns.
AudioHostFactory jack_factory(bool connect_ports = false) {
  return [connect_ports]() -> std::expected<std::unique_ptr<AudioHost>, std::string> {
    return make_rtaudio_host({.api = AudioApi::Jack, .stream_name = kStream, .connect_ports = connect_ports});
  };
}

// RtAudio reports a JACK connection that timed out (a heavily loaded machine) as a server without
// devices, so a start that finds no "system" device is made again a few times.
std::expected<EngineHandle, std::string> start_on_jack(const Settings& settings, bool with_timecode,
                                                       bool connect_ports = false) {
  auto engine = start_output_engine(settings, with_timecode, jack_factory(connect_ports));
  // The full error text is compared, device name included, so only a missing "system" is retried.
  // Any other failure, such as "no such device" in the failure table below, is returned from the
  // first attempt with its text unchanged. After three retries, 100 ms apart, the last result
  // stands, success or not.
  for (int retry = 0; retry < 3 && !engine && engine.error() == "输出设备不存在或名称不唯一：system"; ++retry) {
    std::this_thread::sleep_for(100ms);
    engine = start_output_engine(settings, with_timecode, jack_factory(connect_ports));
  }
  return engine;
}

using test::launch;
using test::send;
using test::stereo_tones;

// Common base for the engine tests on JACK. LTC goes to channel 2 counted from zero, the third
// output, so a device with two outputs cannot carry it; tests that use such a server, or do not
// look at LTC, switch ltcOutput off.
Settings jack_settings() {
  Settings settings = default_settings();
  settings.audio.outputDevice = "system";
  settings.audio.bufferFrames = 256;
  settings.timecode.ltcOutput = true;
  settings.timecode.ltcOutputChannel = 2;
  settings.timecode.ltcLevel = 0.5f;
  return settings;
}

// Lets a unique_ptr own the decoder, which libltc allocates and which has to go back through the
// library's own free function instead of delete.
struct LtcDeleter {
  void operator()(LTCDecoder* decoder) const { ltc_decoder_free(decoder); }
};

// Renders the clip once on the offline host as a reference, then records the same launch through a
// real server until one recording matches. Programme channels 0 and 1 are compared sample by
// sample; the LTC on channel 2 is checked by decoding it.
TEST(EngineOnJack, APlayedClipIsRecordedExactlyAsTheOfflineRenderAndItsLtcDecodes) {
  // Long periods give the non-realtime server slack on a busy machine.
  constexpr std::size_t kPeriod = 1024;
  REQUIRE_SHARED_JACK_SERVER();
  test::JackServer server(4, 2, kPeriod);
  REQUIRE_RUNNING(server);
  server.use();
  Settings settings = jack_settings();
  // Engine and server have to share one period, since the boundary check below takes a multiple of
  // kPeriod as the start of an engine callback.
  settings.audio.bufferFrames = kPeriod;
  auto clip = stereo_tones(44100, 44100);
  const Region region{4410, 4410 + 22050, 2205, 4410};  // half a second, resampled to 48 kHz
  // The region holds 22050 source frames at 44100 Hz, which become 22050 * 48000 / 44100 = 24000
  // frames at the device rate.
  constexpr std::size_t kClipFrames = 24000;
  // Two periods past the clip are compared as well, 24000 + 2048 = 26048 frames, so sound left
  // over after the end would also show as a difference.
  constexpr std::size_t kCompared = kClipFrames + 2 * kPeriod;

  // The reference: the same engine and commands on the offline host, block by block.
  OfflineDevice offline_device;
  offline_device.name = "system";
  offline_device.output = DeviceConfig{4, 48000, SampleFormat::F32};
  OfflineAudioHost offline({offline_device});
  std::vector<float> reference;
  {
    // The inner scope ends this engine before the recorded one starts. The offline host is
    // declared outside it and lent to the engine, so it outlives the engine and can be driven by
    // render() here.
    auto engine = start_output_engine(settings, true, test::borrow(offline));
    ASSERT_TRUE(engine) << engine.error();
    ASSERT_TRUE(launch(*engine, clip, region));
    // Samples are interleaved over four channels, hence the factor 4. Whole blocks are appended,
    // so the reference may run slightly past kCompared: 26048 frames need 26 blocks of 1024.
    while (reference.size() < kCompared * 4) {
      auto block = offline.render(kPeriod);
      ASSERT_TRUE(block);
      const auto& samples = std::get<std::vector<float>>(*block);
      reference.insert(reference.end(), samples.begin(), samples.end());
    }
  }
  // First frame in which the left or right channel sounds. It anchors the reference to a
  // recording, whose silence before the clip has a different length each time.
  std::size_t reference_first = 0;
  while (reference[reference_first * 4] == 0.0f && reference[reference_first * 4 + 1] == 0.0f) ++reference_first;

  // What differs between a recording and the reference, or nothing.
  auto difference = [&](const test::JackRecorder& recording) -> std::optional<std::string> {
    std::size_t first = 0;  // of the programme: the LTC channel sounds from the clip's first frame on
    while (first < recording.frames() && recording.port(0)[first] == 0.0f && recording.port(1)[first] == 0.0f) ++first;
    // Guards the arithmetic below: the unsigned subtraction cannot wrap once first is at least
    // reference_first, and as offset is never larger than first, every frame read at offset +
    // frame lies inside the recording.
    if (first < reference_first || first + kCompared > recording.frames()) return "the clip was not recorded whole";
    // The recorded frame that corresponds to frame 0 of the reference. If the reference first
    // sounds at frame 1 and the recording at frame 5121, offset is 5120, which is five periods of
    // 1024 and passes the boundary check.
    const std::size_t offset = first - reference_first;
    if (offset % kPeriod != 0) return "the clip did not start on a callback boundary";
    for (std::size_t frame = 0; frame < kCompared; ++frame) {
      for (int channel = 0; channel < 2; ++channel) {
        // Compared for exact equality, without a tolerance: float samples should pass through the
        // server unaltered, so even a rounding difference counts.
        if (recording.port(channel)[offset + frame] != reference[frame * 4 + channel]) {
          return "frame " + std::to_string(frame) + " channel " + std::to_string(channel) + ": recorded " +
                 std::to_string(recording.port(channel)[offset + frame]) + ", rendered " +
                 std::to_string(reference[frame * 4 + channel]);
        }
      }
    }
    return std::nullopt;
  };

  // A cycle the server ran late (an xrun) drops or repeats a block: such a recording proves nothing
  // and is made again; a recording without one must equal the reference.
  std::unique_ptr<test::JackRecorder> recorder;
  bool matched = false;
  // Each attempt uses a new engine and a new recorder, so nothing from a disturbed run carries
  // over into the next.
  for (int attempt = 0; attempt < 6 && !matched; ++attempt) {
    auto engine = start_on_jack(settings, true);
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_EQ(engine->deviceName, "system");
    EXPECT_EQ(engine->outputChannels, 4);
    EXPECT_EQ(engine->outputRate, 48000u);
    recorder.reset();  // the name is taken until the last attempt's client is gone
    recorder = std::make_unique<test::JackRecorder>("engine-recorder", 3, 48000 * 4);
    ASSERT_TRUE(recorder->ok());
    for (int port = 0; port < 3; ++port) {
      ASSERT_TRUE(recorder->connect(std::string(kStream) + ":outport " + std::to_string(port), port));
    }
    // Shows that the recorder is receiving cycles before the clip is launched, so its beginning
    // cannot be missed. The xrun count is taken after this, which keeps overruns during start-up
    // from excusing a later difference.
    ASSERT_TRUE(recorder->wait_for_frames(4 * kPeriod, 5s));
    const int xruns_before = recorder->xruns();
    ASSERT_TRUE(launch(*engine, clip, region));
    // Counted from the frames present after the launch: 26048 for the comparison plus 4096 that
    // allow for the clip starting a few cycles late.
    ASSERT_TRUE(recorder->wait_for_frames(recorder->frames() + kCompared + 4 * kPeriod, 10s));
    engine.value() = EngineHandle{};  // stops the engine before the recording is read
    const auto differs = difference(*recorder);
    matched = !differs;
    // A difference without a new xrun is a real failure and ends the test at once; with one, the
    // loop tries again. A matching recording is accepted even if an xrun was counted.
    if (differs && recorder->xruns() == xruns_before) FAIL() << *differs;
  }
  if (!matched) GTEST_SKIP() << "the server overran in every attempt; nothing to compare";
  const test::JackRecorder& recording = *recorder;

  // At 25 frames per second one LTC word spans 48000 / 25 = 1920 samples. The queue of 64 words
  // holds the whole half second, so everything can be written first and read afterwards.
  std::unique_ptr<LTCDecoder, LtcDeleter> decoder(ltc_decoder_create(48000 / 25, 64));
  std::vector<float> ltc(recording.port(2).begin(), recording.port(2).begin() + recording.frames());
  ltc_decoder_write_float(decoder.get(), ltc.data(), ltc.size(), 0);
  LTCFrameExt frame;
  int words = 0;
  while (ltc_decoder_read(decoder.get(), &frame)) {
    SMPTETimecode time;
    ltc_frame_to_time(&time, &frame.ltc, 0);
    // Turns the decoded time back into a frame count, which must equal the word's position: the
    // first word reads 00:00:00:00, the twelfth 00:00:00:11. A lost, repeated or misread word
    // breaks the sequence.
    EXPECT_EQ(time.hours * 3600 * 25 + time.mins * 60 * 25 + time.secs * 25 + time.frame, words) << "word " << words;
    ++words;
  }
  // Half a second holds 12.5 words, so at most 12 complete ones; the limit of 11 leaves room for
  // one that is not decoded at the end.
  EXPECT_GE(words, 11) << "half a second of LTC at 25 fps";
}

TEST(EngineOnJack, AServerThatDiesWhilePlayingLeavesAFaultThatRefusesPlayAndTheEngineStillStops) {
  REQUIRE_SHARED_JACK_SERVER();
  test::JackServer server(2, 2);
  REQUIRE_RUNNING(server);
  server.use();
  Settings settings = jack_settings();
  settings.timecode.ltcOutput = false;
  // Held in an optional because stop_output_engine takes one and empties it, which the test checks
  // at the end.
  std::optional<EngineHandle> engine;
  {
    auto started = start_on_jack(settings, false, true);
    ASSERT_TRUE(started) << started.error();
    engine.emplace(std::move(*started));
  }
  ASSERT_TRUE(launch(*engine, stereo_tones(48000, 48000), {0, 48000, 0, 0}, true));
  const auto playing_by = std::chrono::steady_clock::now() + 5s;
  while (!read_output_status(*engine).playing && std::chrono::steady_clock::now() < playing_by) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(read_output_status(*engine).playing);

  server.kill();
  const auto fault_by = std::chrono::steady_clock::now() + 5s;
  while (!read_output_status(*engine).fault && std::chrono::steady_clock::now() < fault_by) {
    std::this_thread::sleep_for(5ms);
  }
  // Both flags are judged from a single reading, so they describe the same moment.
  const OutputStatus status = read_output_status(*engine);
  EXPECT_TRUE(status.fault);
  EXPECT_FALSE(status.playing);
  auto play = send(*engine, EngineCommand{.kind = EngineCommandKind::Play});
  ASSERT_FALSE(play);
  EXPECT_EQ(play.error(), "音频设备发生故障，请重新打开输出");

  // Stopping must not hang on a server that no longer answers, hence the time limit.
  const auto stopping = std::chrono::steady_clock::now();
  stop_output_engine(engine);
  EXPECT_FALSE(engine);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s);
  // A killed server had no chance to clean up after itself, so the test gives its registry slot
  // back.
  server.free_registry_slot();
}

TEST(EngineOnJack, StartFailuresOnTheServerAnswerTheirTexts) {
  REQUIRE_SHARED_JACK_SERVER();
  struct Case {
    const char* what;
    std::function<void(Settings&)> adjust;
    std::string expected;
  };
  // Each case spoils one setting of an otherwise valid configuration. The third error text covers
  // programme and LTC channels alike, so LTC is switched off in the loop to leave musicRight as
  // the sole cause.
  const Case cases[] = {
      {"unknown device", [](Settings& s) { s.audio.outputDevice = "no such device"; },
       "输出设备不存在或名称不唯一：no such device"},
      {"rate the server does not run at", [](Settings& s) { s.audio.sampleRate = 44100; }, "声卡不支持所选采样率"},
      {"programme channel beyond the device", [](Settings& s) { s.audio.musicRight = 64; },
       "选择的节目或 LTC 输出通道超出声卡通道数"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings = jack_settings();
    settings.timecode.ltcOutput = false;
    c.adjust(settings);
    auto engine = start_on_jack(settings, false);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), c.expected);
  }
  // The counterpart to the refused 44100: an explicitly set rate is accepted when it is the one
  // the server runs at.
  Settings at_server_rate = jack_settings();
  at_server_rate.timecode.ltcOutput = false;
  at_server_rate.audio.sampleRate = 48000;
  EXPECT_TRUE(start_on_jack(at_server_rate, false));
}

// A JACK client that owns MIDI ports, as a MIDI interface's driver would.
struct MidiPortMaker {
  jack_client_t* client = nullptr;
  MidiPortMaker() {
    // JackNoStartServer makes the open fail when no server is running instead of launching one.
    // The null client is then caught by the test's assertion, and the destructor skips it.
    client = jack_client_open("midi-maker", JackNoStartServer, nullptr);
    if (client == nullptr) return;
    jack_port_register(client, "mtc out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_port_register(client, "mtc in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_activate(client);
  }
  ~MidiPortMaker() {
    if (client == nullptr) return;
    jack_deactivate(client);
    jack_client_close(client);
  }
};

TEST(DeviceInventoryOnJack, ListsTheServersDevicesAndTheMidiPortsOfOtherClientsByName) {
  REQUIRE_SHARED_JACK_SERVER();
  test::JackServer server(4, 2);
  REQUIRE_RUNNING(server);
  server.use();
  setenv("LUMETRA_AUDIO_API", "jack", 1);
  MidiPortMaker maker;
  ASSERT_NE(maker.client, nullptr);
  // Directions swap between the two views: the port that is an output of this client is an input
  // for the engine, so "mtc out" is listed under inputs. The channel counts 4 and 2 are those
  // given to the JackServer.
  const std::string expected =
      R"({"outputs":[{"index":0,"name":"system","channels":4,"sampleRate":48000}],)"
      R"("inputs":[{"index":0,"name":"system","channels":2,"sampleRate":48000}],)"
      R"("midi":{"inputs":["midi-maker:mtc out"],"outputs":["midi-maker:mtc in"]},"supportsVirtualMidi":false})";
  // RtAudio and RtMidi report a JACK connection that timed out (a heavily loaded machine) as a server
  // without devices or ports, so a listing that misses some is made again a few times.
  auto inventory = list_devices();
  for (int retry = 0; retry < 4 && inventory && device_inventory_json(*inventory) != expected; ++retry) {
    std::this_thread::sleep_for(100ms);
    inventory = list_devices();
  }
  // Cleared before the assertions below, which can leave the test early, so that the setting does
  // not reach later tests.
  unsetenv("LUMETRA_AUDIO_API");
  ASSERT_TRUE(inventory) << inventory.error();
  EXPECT_EQ(device_inventory_json(*inventory), expected);
}

// A JACK client with a MIDI port to the engine and one from it: sends a full frame on request and
// counts the quarter frames it receives.
struct MtcLoop {
  jack_client_t* client = nullptr;
  jack_port_t* to_engine = nullptr;
  jack_port_t* from_engine = nullptr;
  // Shared between the test's thread and JACK's process thread, therefore atomic: the test sets
  // the request and reads the count, the callback does the reverse.
  std::atomic<bool> send_full_frame{false};
  std::atomic<int> quarter_frames{0};

  MtcLoop() {
    client = jack_client_open("mtc-loop", JackNoStartServer, nullptr);
    if (client == nullptr) return;
    to_engine = jack_port_register(client, "to engine", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    from_engine = jack_port_register(client, "from engine", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // Set after both ports are registered and before activation, because process() uses the ports
    // from its first cycle on.
    jack_set_process_callback(client, &MtcLoop::process, this);
    jack_activate(client);
  }
  ~MtcLoop() {
    if (client == nullptr) return;
    jack_deactivate(client);
    jack_client_close(client);
  }
  static int process(jack_nframes_t frames, void* data) {
    auto& self = *static_cast<MtcLoop*>(data);
    void* out = jack_port_get_buffer(self.to_engine, frames);
    // JACK requires a MIDI output buffer to be cleared in every cycle before events are written;
    // otherwise old contents could be sent again.
    jack_midi_clear_buffer(out);
    // The exchange takes the request and resets it in one step, so each request sends one message
    // and not one per cycle.
    if (self.send_full_frame.exchange(false)) {
      // 01:02:03:04 at 25 frames per second (rate code 1 in the hour byte).
      const jack_midi_data_t full_frame[] = {0xF0, 0x7F, 0x7F, 0x01, 0x01, (1 << 5) | 1, 2, 3, 4, 0xF7};
      jack_midi_event_write(out, 0, full_frame, sizeof full_frame);
    }
    void* in = jack_port_get_buffer(self.from_engine, frames);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      // A quarter frame is a two-byte message with status 0xF1; other MIDI traffic is not counted.
      if (jack_midi_event_get(&event, in, i) == 0 && event.size == 2 && event.buffer[0] == 0xF1) ++self.quarter_frames;
    }
    return 0;
  }
};

TEST(EngineOnJack, TheNamedMtcPortsCarryTimecodeInAndOut) {
  REQUIRE_SHARED_JACK_SERVER();
  // Created before the engine, so its ports exist when the start looks them up by name.
  MtcLoop loop;
  ASSERT_NE(loop.client, nullptr);
  Settings settings = jack_settings();
  settings.timecode.ltcOutput = false;
  settings.timecode.mtcInput = "mtc-loop:to engine";
  settings.timecode.mtcOutput = "mtc-loop:from engine";
  std::optional<EngineHandle> engine;
  {
    auto started = start_on_jack(settings, true, true);
    ASSERT_TRUE(started) << started.error();
    engine.emplace(std::move(*started));
  }
  ASSERT_TRUE(engine->mtcThread);
  // Linux limits thread names to 16 bytes including the terminating zero.
  char name[16] = {};
  const auto named_by = std::chrono::steady_clock::now() + 2s;  // the thread names itself once it runs
  do {
    pthread_getname_np(engine->mtcThread->thread.native_handle(), name, sizeof name);
  } while (std::string_view(name) != "lumetra-mtc" && std::chrono::steady_clock::now() < named_by);
  EXPECT_STREQ(name, "lumetra-mtc");

  // Sent again until it arrives: the first cycles may run before the port connection is in place.
  const TimecodeInputSlot& slot = engine->timecodeBlock->mtc;
  const auto received_by = std::chrono::steady_clock::now() + 10s;
  while (read_timecode_slot(slot).messages == 0 && std::chrono::steady_clock::now() < received_by) {
    loop.send_full_frame = true;
    std::this_thread::sleep_for(100ms);
  }
  const TimecodeInputReading reading = read_timecode_slot(slot);
  EXPECT_GE(reading.messages, 1u);
  // 01:02:03:04 as a frame count: 3723 seconds * 25 + 4 = 93079.
  EXPECT_EQ(reading.frames, ((1u * 60 + 2) * 60 + 3) * 25 + 4);

  ASSERT_TRUE(launch(*engine, stereo_tones(48000, 48000), {0, 48000, 0, 0}, true));
  const auto sent_by = std::chrono::steady_clock::now() + 10s;
  while (loop.quarter_frames < 16 && std::chrono::steady_clock::now() < sent_by) std::this_thread::sleep_for(5ms);
  // Eight quarter frames carry one complete time, so 16 make two full rounds. At 25 fps four are
  // sent per frame, which takes about 0.16 seconds.
  EXPECT_GE(loop.quarter_frames.load(), 16);
  stop_output_engine(engine);
  EXPECT_FALSE(engine);
}

TEST(EngineOnJack, AnMtcPortThatIsNotUniqueOrMissingStopsTheStart) {
  REQUIRE_SHARED_JACK_SERVER();
  MtcLoop loop;
  ASSERT_NE(loop.client, nullptr);
  Settings settings = jack_settings();
  settings.timecode.ltcOutput = false;
  // The input name is valid, so the error can come only from the output name.
  settings.timecode.mtcInput = "mtc-loop:to engine";
  settings.timecode.mtcOutput = "mtc-loop:nothing here";
  auto engine = start_on_jack(settings, true);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "MIDI 输出不存在或名称不唯一：mtc-loop:nothing here");
}

}  // namespace
}  // namespace lumetra
