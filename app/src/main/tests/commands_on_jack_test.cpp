// The main road on a JACK server with the system's device layer: a generated WAV imported, launched with a
// region, watched through workspace_status, driven by transport and recorded by a JACK client of the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "command_rig.hpp"
#include "jack_rig.hpp"
#include "json/json_cursor.hpp"
#include "json/json_writer.hpp"
#include "settings/settings_json.hpp"
#include "updater/engine_activity.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;
using test::call;
using test::text_of;

// Two seconds of a rising ramp from 0.1 to 0.9 in both channels, as 32-bit float: never silent, and every
// sample tells where in the file it lies.
constexpr double kRampStart = 0.1;
constexpr double kRampSlope = 0.4;  // per second
constexpr std::uint32_t kRate = 48000;

// The command spells out the start, slope and rate as literals, so they must change together with
// kRampStart, kRampSlope and kRate; otherwise ramp_at expects values the file does not hold.
void make_ramp_wav(const std::filesystem::path& path) {
  const std::string command = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.1+0.4*t|0.1+0.4*t:s=48000:d=2\" "
                              "-c:a pcm_f32le '" + path.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

double ramp_at(std::uint64_t frame) { return kRampStart + kRampSlope * static_cast<double>(frame) / kRate; }

// The members of workspace_status's "audio" object that the test follows.
struct Audio {
  bool running = false;
  std::uint64_t cueId = 0;
  std::uint64_t frame = 0;
  bool playing = false;
};

// Takes one snapshot through the real command, so two calls may see different moments. A caller
// that compares several members must keep one returned value.
Audio audio_of(AppState& state) {
  auto reply = call(state, "workspace_status");
  EXPECT_TRUE(reply) << reply.error();
  if (!reply) return {};
  auto value = parse_json_value(*reply);
  EXPECT_TRUE(value) << *reply;
  const JsonValue* audio = find_member(std::get<JsonObject>(value->data), "audio");
  // A null "audio" member gives the defaults, so a wait for playing to become false also passes
  // when no audio status is reported.
  if (std::holds_alternative<std::nullptr_t>(audio->data)) return {};
  const auto& object = std::get<JsonObject>(audio->data);
  auto number = [&](const char* key) { return std::get<std::uint64_t>(find_member(object, key)->data); };
  Audio result{.running = true, .cueId = number("cueId"), .frame = number("frame"),
               .playing = std::get<bool>(find_member(object, "playing")->data)};
  return result;
}

// Tests the condition before the deadline, so it runs at least once. It may run many times, and
// callers use that to keep the last snapshot it took.
template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Positions are source frames. The cue is fixed at 7, which play_and_record checks in the status,
// and both fades are 0 so that the recorded samples follow the bare ramp.
std::string launch_args(std::uint64_t id, std::uint64_t in, std::uint64_t out, bool play) {
  return R"({"id":)" + std::to_string(id) + R"(,"cue":7,"region":{"start":)" + std::to_string(in) + R"(,"end":)" +
         std::to_string(out) + R"(,"fadeIn":0,"fadeOut":0},"looped":false,"play":)" + (play ? "true" : "false") + "}";
}

// The recorded run of sound on port 0 from `from` on: its first frame and its length.
std::pair<std::size_t, std::size_t> sound_run(const test::JackRecorder& recorder, std::size_t from) {
  // Silence is recognised as exactly 0.0, which works because the ramp starts at 0.1 and never
  // crosses zero. One zero sample inside the sound ends the run, so a gap shows up as a short
  // length. With no sound at all the result is the end of the recording and length 0.
  const auto& samples = recorder.port(0);
  const std::size_t end = recorder.frames();
  std::size_t first = from;
  while (first < end && samples[first] == 0.0f) ++first;
  std::size_t last = first;
  while (last < end && samples[last] != 0.0f) ++last;
  return {first, last - first};
}

// Gives each test its own server, Backend and ramp file. Members are destroyed in reverse order,
// so the state goes before the server it played on, and the folder goes last.
class CommandsOnJack : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SHARED_JACK_SERVER();
    server_ = std::make_unique<test::JackServer>(2, 2);
    REQUIRE_RUNNING(*server_);
    server_->use();
    // Set before any command can open a device, and removed in TearDown so that later tests in the
    // same process do not inherit it.
    setenv("LUMETRA_AUDIO_API", "jack", 1);
    Settings settings = default_settings();
    settings.audio.outputDevice = "system";
    settings.audio.bufferFrames = 256;
    // Full volume leaves the samples unscaled, so a recording can be compared directly with
    // ramp_at.
    settings.playback.volume = 1.0f;
    state_ = test::make_state(folder_.path, settings);
    wav_ = folder_.path / "ramp.wav";
    make_ramp_wav(wav_);
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp gave up early, and then there is no state to stop.
    if (state_) {
      auto engine = state_->backend->engine.lock();
      stop_output_engine(**engine);
    }
    unsetenv("LUMETRA_AUDIO_API");
  }

  // Returns the new source's id, which launch_args needs, or 0 after a failed import. The path
  // goes through JsonWriter so that it is a valid JSON string.
  std::uint64_t import_ramp() {
    JsonWriter path;
    write_string(path, wav_.string());
    auto reply = call(*state_, "import_audio", R"({"path":)" + path.out + "}");
    EXPECT_TRUE(reply) << reply.error();
    if (!reply) return 0;
    return std::get<std::uint64_t>(
        find_member(std::get<JsonObject>(parse_json_value(*reply)->data), "id")->data);
  }

  // RtAudio reports a JACK connection that timed out (a loaded machine) as a server without devices: an
  // open that finds no "system" is made again a few times.
  CommandReply open_output() {
    auto opened = call(*state_, "open_output");
    // The whole message is compared, so any other failure is returned at once. The limit is four
    // opens in all, 100 ms apart.
    for (int retry = 0; retry < 3 && !opened && opened.error() == "输出设备不存在或名称不唯一：system"; ++retry) {
      std::this_thread::sleep_for(100ms);
      opened = call(*state_, "open_output");
    }
    return opened;
  }

  // Call this only while an output is open: the engine's ports must exist to be connected. A
  // recorder made before the output is restarted stays tied to the old ports, so make a new one
  // afterwards.
  std::unique_ptr<test::JackRecorder> record() {
    auto recorder = std::make_unique<test::JackRecorder>("commands-recorder", 2, kRate * 12);
    EXPECT_TRUE(recorder->ok());
    const std::string client = engine_client();
    EXPECT_TRUE(recorder->connect(client + ":outport 0", 0)) << client;
    EXPECT_TRUE(recorder->connect(client + ":outport 1", 1)) << client;
    return recorder;
  }

  // The engine's JACK client: "lumetra", or "lumetra-NN" when JACK renamed it because the name was taken.
  static std::string engine_client() {
    jack_client_t* probe = jack_client_open("commands-probe", JackNoStartServer, nullptr);
    if (probe == nullptr) return "lumetra";
    std::string client = "lumetra";
    // The pattern accepts the plain name and a numbered one: "lumetra-01:outport 0" yields
    // "lumetra-01". The name is copied into a string before the port array is freed.
    if (const char** ports = jack_get_ports(probe, "^lumetra(-[0-9]+)?:outport 0$", nullptr, 0)) {
      if (ports[0] != nullptr) client = std::string(ports[0]).substr(0, std::string(ports[0]).find(':'));
      jack_free(ports);
    }
    jack_client_close(probe);
    return client;
  }

  // Both members count frames of the recording, not of the source file: start is an index into the
  // recorder's samples.
  struct Recorded {
    std::size_t start = 0;
    std::size_t length = 0;
  };

  // Launches [in, out) of source `id` to play, follows it through workspace_status until it ends and returns
  // the recorded run of sound. A cycle the server ran late drops or repeats a block: such a recording proves
  // nothing and is made again; none when every attempt overran.
  std::optional<Recorded> play_and_record(test::JackRecorder& recorder, std::uint64_t id, std::uint64_t in,
                                          std::uint64_t out) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      // Taken before the launch so that sound_run skips the sound of earlier attempts. Nothing
      // else may be sounding at this point, or its tail would be taken for the start of the clip.
      const std::size_t before = recorder.frames();
      const int xruns = recorder.xruns();
      EXPECT_EQ(text_of(call(*state_, "launch_cue", launch_args(id, in, out, true))), "ok: null");
      Audio first;
      // The condition stores each snapshot in first, so the checks below use the very one that
      // passed. A frame beyond IN shows that playback has moved, not merely been accepted.
      EXPECT_TRUE(wait_until([&] { return (first = audio_of(*state_)).playing && first.frame > in; }));
      EXPECT_EQ(first.cueId, 7u);
      Audio later;
      // Also passes once the clip has stopped, because a short region can end between two polls.
      EXPECT_TRUE(wait_until([&] { return (later = audio_of(*state_)).frame > first.frame || !later.playing; }));
      EXPECT_TRUE(wait_until([&] { return !audio_of(*state_).playing; })) << "the clip ends at OUT";
      // The status can show the end before the recorder holds the last block, so another 1024
      // frames, four buffers of 256, are awaited before the run is measured.
      EXPECT_TRUE(recorder.wait_for_frames(recorder.frames() + 1024, 5s));
      if (recorder.xruns() != xruns) continue;
      const auto [start, length] = sound_run(recorder, before);
      return Recorded{start, length};
    }
    return std::nullopt;
  }

  test::TempFolder folder_;
  std::unique_ptr<test::JackServer> server_;
  std::unique_ptr<AppState> state_;
  std::filesystem::path wav_;
};

TEST_F(CommandsOnJack, ALaunchedRegionSoundsFromInToOutWhileTheStatusFollowsIt) {
  const std::uint64_t id = import_ramp();
  ASSERT_EQ(id, 1u);
  auto opened = open_output();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_NE(opened->find(R"("device":"system","outputRate":48000,"outputChannels":2,"bufferFrames":256)"),
            std::string::npos)
      << *opened;
  auto recorder = record();
  // Shows that the recorder is receiving cycles before the launch, so that the clip's first sample
  // cannot be missed.
  ASSERT_TRUE(recorder->wait_for_frames(1024, 5s));

  constexpr std::uint64_t kIn = 24000, kOut = 48000;  // half a second from 0.5 s on
  auto run = play_and_record(*recorder, id, kIn, kOut);
  if (!run) GTEST_SKIP() << "the server overran in every attempt; nothing to compare";
  EXPECT_EQ(run->length, kOut - kIn);
  // A step of 997 checks 25 positions per channel and, not being a multiple of the 256-frame
  // buffer, lands at changing places within a block. Neighbouring frames differ by about
  // 0.0000083, so the tolerance tells apart positions two or more frames from each other.
  for (std::size_t k = 0; k < run->length; k += 997) {
    for (int channel = 0; channel < 2; ++channel)
      ASSERT_NEAR(recorder->port(channel)[run->start + k], ramp_at(kIn + k), 1e-5) << "frame " << k;
  }
}

TEST_F(CommandsOnJack, TransportPausesSeeksChangesGainAndFadesOut) {
  const std::uint64_t id = import_ramp();
  ASSERT_TRUE(open_output());
  auto recorder = record();
  ASSERT_EQ(text_of(call(*state_, "launch_cue", launch_args(id, 0, 96000, true))), "ok: null");
  ASSERT_TRUE(wait_until([&] { return audio_of(*state_).frame > 4800; }));

  ASSERT_EQ(text_of(call(*state_, "transport", R"({"action":"pause"})")), "ok: null");
  // The reply alone does not show that the pause has taken effect, so the status is polled first.
  // Reading the frame earlier could catch a position that still moves.
  ASSERT_TRUE(wait_until([&] { return !audio_of(*state_).playing; }));
  const std::uint64_t paused_at = audio_of(*state_).frame;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(audio_of(*state_).frame, paused_at);

  ASSERT_EQ(text_of(call(*state_, "transport", R"({"action":"seek","frame":72000})")), "ok: null");
  // An exact match is possible only because the clip is paused; while playing, the position could
  // pass 72000 between two polls.
  ASSERT_TRUE(wait_until([&] { return audio_of(*state_).frame == 72000; }));
  ASSERT_EQ(text_of(call(*state_, "transport", R"({"action":"gain","value":0.5})")), "ok: null");
  // Marked while still paused, so the first sound found from here on is the resumed one and not
  // the start of the clip.
  const std::size_t resumed_from = recorder->frames();
  ASSERT_EQ(text_of(call(*state_, "transport", R"({"action":"play"})")), "ok: null");
  ASSERT_TRUE(wait_until([&] { return audio_of(*state_).frame > 72000 + 2400; }));
  const auto [start, length] = sound_run(*recorder, resumed_from);
  ASSERT_GT(length, 256u);
  // Frame 72000 is 1.5 s in, where the ramp is 0.7; at half gain 0.35 is expected. A resume from
  // the paused position or at the old gain would give another value.
  EXPECT_NEAR(recorder->port(0)[start], 0.5 * ramp_at(72000), 1e-5) << "resumed at the sought frame at half gain";

  // A tenth of a second of fade: the clip stops after 4800 output frames, the sound falling to silence.
  ASSERT_EQ(text_of(call(*state_, "transport", R"({"action":"fade","value":0.1})")), "ok: null");
  ASSERT_TRUE(wait_until([&] { return !audio_of(*state_).playing; }, 2s));
  ASSERT_TRUE(recorder->wait_for_frames(recorder->frames() + 1024, 5s));
  const auto& samples = recorder->port(0);
  // Walks back over the trailing silence, leaving last one past the final sounding sample.
  std::size_t last = recorder->frames();
  while (last > 0 && samples[last - 1] == 0.0f) --last;
  // Keeps the index last - 4000 below from wrapping around, as last is unsigned.
  ASSERT_GT(last, 4800u);
  // Tells the fade from a clip that simply ran to its end: there the last sample would be near 0.5
  // * 0.9 = 0.45.
  EXPECT_LT(samples[last - 1], 0.01f) << "faded to nothing";
  EXPECT_GT(samples[last - 4000], 0.02f) << "still sounding during the fade";
}

TEST_F(CommandsOnJack, ApplyingAMissingDeviceRestoresTheOldOutputWhichPlaysAgain) {
  const std::uint64_t id = import_ramp();
  ASSERT_TRUE(open_output());
  ASSERT_EQ(text_of(call(*state_, "launch_cue", launch_args(id, 0, 96000, true))), "ok: null");
  ASSERT_TRUE(wait_until([&] { return audio_of(*state_).playing; }));

  // Copies the settings, and the lock is released at the end of this statement. Holding it further
  // would block apply_settings, which needs the same lock.
  Settings missing = **state_->backend->settings.lock();
  missing.audio.outputDevice = "no such device";
  const std::string args = R"({"settings":)" + settings_to_json(missing) + "}";
  // The same arguments are sent twice. While the clip plays they are refused before the device
  // matters; after the stop they get as far as the missing device.
  EXPECT_EQ(text_of(call(*state_, "apply_settings", args)), "error: 请先停止播放，再应用设备和时间码设置");
  ASSERT_EQ(text_of(call(*state_, "transport", R"({"action":"stop"})")), "ok: null");
  ASSERT_TRUE(wait_until([&] { return !audio_of(*state_).playing; }));

  EXPECT_EQ(text_of(call(*state_, "apply_settings", args)),
            "error: 设置未应用，已尝试恢复旧输出：输出设备不存在或名称不唯一：no such device");
  // Made only now because the failed apply restarted the output, and the recorder must connect to
  // the ports of the restored one.
  auto recorder = record();
  ASSERT_TRUE(recorder->wait_for_frames(512, 5s));
  auto run = play_and_record(*recorder, id, 48000, 60000);
  if (!run) GTEST_SKIP() << "the server overran in every attempt; nothing to compare";
  EXPECT_EQ(run->length, 12000u);
  EXPECT_NEAR(recorder->port(0)[run->start], ramp_at(48000), 1e-5);
}

TEST_F(CommandsOnJack, AfterTheServerDiesStopSettlesEveryCommandAndReopeningOnANewServerPlaysAgain) {
  const std::uint64_t id = import_ramp();
  ASSERT_TRUE(open_output());
  ASSERT_EQ(text_of(call(*state_, "launch_cue", launch_args(id, 0, 96000, true))), "ok: null");
  ASSERT_TRUE(wait_until([&] { return audio_of(*state_).playing; }));
  // Each poll takes the engine lock and drops it on return, so that the engine's own work and the
  // commands can take it in between.
  auto pending = [&] {
    auto engine = state_->backend->engine.lock();
    return (**engine)->statusBlock->pending.load();
  };
  auto faulted = [&] {
    auto engine = state_->backend->engine.lock();
    return read_output_status(***engine).fault;
  };

  // Moved out so that server_ can hold the new server later, while the killed one lives on until
  // its registry slot is freed at the end.
  std::unique_ptr<test::JackServer> dead = std::move(server_);
  dead->kill();
  // The commands below must meet an engine that already knows of the fault; sent earlier, they
  // could still be queued for a callback.
  ASSERT_TRUE(wait_until(faulted));
  // No cycle runs any more: the commands are settled by the engine, not by a callback.
  for (const char* action : {R"({"action":"stop"})", R"({"action":"seek","frame":10})", R"({"action":"fade"})"})
    EXPECT_EQ(text_of(call(*state_, "transport", action)), "ok: null") << action;
  EXPECT_TRUE(wait_until([&] { return pending() == 0; }, 1s)) << pending() << " commands still pending";
  EXPECT_FALSE(audio_of(*state_).playing);
  // The engine thread looks for a fault a tenth of a second at a time; by then the show protection passes.
  auto protection_passes = [&] {
    auto engine = state_->backend->engine.lock();
    return check_engine_show_protection(**engine, false).has_value();
  };
  EXPECT_TRUE(wait_until(protection_passes, 1s)) << "the show protection still refuses the install";
  EXPECT_EQ(text_of(call(*state_, "launch_cue", launch_args(id, 0, 96000, true))),
            "error: 声卡发生故障，请在设置中重新打开");

  // The refusal says to reopen the output: on a server that runs again, open_output does.
  server_ = std::make_unique<test::JackServer>(2, 2);
  REQUIRE_RUNNING(*server_);
  server_->use();
  auto reopened = open_output();
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_NE(reopened->find(R"("fault":false)"), std::string::npos) << *reopened;
  EXPECT_EQ(text_of(call(*state_, "launch_cue", launch_args(id, 0, 96000, true))), "ok: null");
  EXPECT_TRUE(wait_until([&] { return audio_of(*state_).frame > 0; }));
  {
    // The engine is stopped here and not left to TearDown, because its JACK client must be gone
    // before the slot is freed. The inner block also releases the lock first.
    auto engine = state_->backend->engine.lock();
    stop_output_engine(**engine);
  }
  dead->free_registry_slot();  // only with no client of this process left on any server
}

// Every name a device_inventory reply offers: the audio devices of both lists and the MIDI ports.
std::vector<std::string> offered_names(const std::string& reply) {
  // Names stay in reply order with duplicates kept, so a device offered for both output and input
  // appears twice. A reply that does not parse gives an empty list.
  std::vector<std::string> names;
  auto value = parse_json_value(reply);
  EXPECT_TRUE(value) << reply;
  if (!value) return names;
  const auto& inventory = std::get<JsonObject>(value->data);
  for (const char* list : {"outputs", "inputs"}) {
    for (const JsonValue& device : std::get<JsonArray>(find_member(inventory, list)->data))
      names.push_back(std::get<std::string>(find_member(std::get<JsonObject>(device.data), "name")->data));
  }
  // The MIDI lists hold plain strings, unlike the audio lists, whose entries are objects with a
  // "name".
  const auto& midi = std::get<JsonObject>(find_member(inventory, "midi")->data);
  for (const char* list : {"inputs", "outputs"}) {
    for (const JsonValue& port : std::get<JsonArray>(find_member(midi, list)->data))
      names.push_back(std::get<std::string>(port.data));
  }
  return names;
}

// Looks at the inventory while the program holds its own audio and MIDI connections, the only time
// its clients could turn up in the lists. The peer client supplies MIDI ports to connect to.
TEST_F(CommandsOnJack, WithLtcInputAndMtcOnNoListOffersTheProgramsOwnClientsOrPorts) {
  jack_client_t* peer = jack_client_open("mtc-peer", JackNoStartServer, nullptr);
  ASSERT_NE(peer, nullptr);
  ASSERT_NE(jack_port_register(peer, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0), nullptr);
  ASSERT_NE(jack_port_register(peer, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0), nullptr);
  // JACK connects only ports of active clients, so this must come before the settings are applied.
  ASSERT_EQ(jack_activate(peer), 0);
  Settings settings = **state_->backend->settings.lock();
  settings.timecode.ltcInput = "system";
  // Directions are seen from the peer: its input port receives the program's MTC output, and its
  // output port feeds the program's MTC input.
  settings.timecode.mtcOutput = "mtc-peer:in";
  settings.timecode.mtcInput = "mtc-peer:out";
  const std::string args = R"({"settings":)" + settings_to_json(settings) + "}";
  // No open_output comes first, since apply_settings starts the output itself with the timecode
  // connected.
  auto applied = call(*state_, "apply_settings", args);
  for (int retry = 0; retry < 3 && !applied && applied.error().find("system") != std::string::npos; ++retry)
    applied = call(*state_, "apply_settings", args);
  ASSERT_TRUE(applied) << applied.error();
  auto status = call(*state_, "workspace_status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find(R"("mtcInputConnected":true,"mtcOutputConnected":true,"ltcInputConnected":true)"),
            std::string::npos) << *status;

  auto inventory = call(*state_, "device_inventory");
  ASSERT_TRUE(inventory) << inventory.error();
  const std::vector<std::string> names = offered_names(*inventory);
  // The prefix also catches a client that JACK renamed with a number, and the port names that
  // begin with it.
  for (const std::string& name : names) EXPECT_FALSE(name.starts_with("lumetra")) << name << " in " << *inventory;
  // Without this check an empty inventory would pass the loop above.
  for (const char* expected : {"system", "mtc-peer:in", "mtc-peer:out"})
    EXPECT_NE(std::ranges::find(names, expected), names.end()) << expected << " missing from " << *inventory;
  jack_client_close(peer);
}

}  // namespace
}  // namespace lumetra
