/*
 * Starts output engines on a simulated audio host and checks what callers see: the exact error
 * text, the stream that was opened, the state of the command queue and what is released at the
 * end. Commands go through send_engine_command, which validates and queues them; they take effect
 * when a test calls host.render, so a test can look at the queue before and after a callback. The
 * engine borrows the host, so the host is declared first and outlives it. The disk tests also
 * measure which pages of a mapped clip are resident. The MIDI lock test has to run last because it
 * poisons a process-wide mutex.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>

#include "borrowed_host.hpp"
#include "cache_file/cache_file.hpp"
#include "decode/audio_cache_file.hpp"
#include "engine/clip_in_memory.hpp"
#include "engine/engine_start.hpp"
#include "devices/list_devices.hpp"
#include "engine/send_engine_command.hpp"
#include "midi/midi_lock.hpp"
#include "offline_host/offline_audio_host.hpp"
#include "settings/settings_validation.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;
using test::borrow;

// Gives the device a single output range with its own channel count and format, from 44100 to
// 96000. A request for 48000 therefore fits, while 192000 lies outside and is refused by the cases
// below.
OfflineDevice device(std::string name, DeviceConfig config = {2, 48000, SampleFormat::F32}) {
  OfflineDevice d;
  d.name = std::move(name);
  d.output = config;
  d.outputRanges = {{config.channels, config.format, 44100, 96000}};
  return d;
}

// An empty name selects the system default output; a given name has to match exactly one device.
// All other settings keep their defaults.
Settings on_device(std::optional<std::string> name) {
  Settings settings = default_settings();
  settings.audio.outputDevice = std::move(name);
  return settings;
}

// Mono at 48 kHz, so the number of samples equals the number of frames and regions can be checked
// directly against `frames`. The constant 0.5 carries no meaning for these tests.
std::shared_ptr<const DecodedSource> source(std::size_t frames) {
  return std::make_shared<const DecodedSource>(DecodedSource{SampleStore(std::vector<float>(frames, 0.5f)), 48000, 1});
}

// The command shares the source rather than copying it, which the use_count checks rely on. The
// value 7 is nonzero, so a cue id left over from an earlier engine would stand out against the
// expected 0.
EngineCommand load(std::shared_ptr<const DecodedSource> src, Region region) {
  return EngineCommand{.kind = EngineCommandKind::Load, .value = 7, .region = region, .source = std::move(src)};
}

// Fields other than the kind and gain keep their defaults, which is enough for Play, Stop, Pause,
// Fade and a default Seek. A Gain command has its gain checked, so it needs a value from 0 to 1.
EngineCommand of_kind(EngineCommandKind kind, float gain = 0.0f) { return EngineCommand{.kind = kind, .gain = gain}; }

// Success means the command was accepted, not that it was carried out: on a running stream it
// stays counted in statusBlock->pending until a callback takes it.
std::expected<void, std::string> send(EngineHandle& engine, EngineCommand command) {
  return send_engine_command(*engine.requests, *engine.statusBlock, std::move(command));
}

// One failing start: the devices present, a change to the default settings, and the exact text
// expected back.
struct StartCase {
  const char* what;
  std::vector<OfflineDevice> devices;
  std::function<void(Settings&)> adjust;
  std::string expected;
  bool with_timecode = false;
  // Index into `devices` of the system default. It is empty for a system without a default output,
  // which differs from having no devices at all.
  std::optional<std::size_t> default_output = 0;
};

// Each case gets a fresh host, so the final stream count can only come from that case's failed
// start. Several failures occur after the device has been found, or even after the stream was
// built, which is where a leak would show.
TEST(StartOutputEngine, EachStartFailureAnswersItsOwnTextAndLeavesNoStream) {
  // Applies one change to a healthy device called "Card" and returns it as the only device. The
  // change works on a local copy, so cases don't affect each other.
  auto broken = [](auto change) {
    OfflineDevice d = device("Card");
    change(d);
    return std::vector<OfflineDevice>{d};
  };
  // Names are compared exactly, including case and trailing blanks. Channels count from 0: on a
  // two-channel device 0 and 1 exist, so 2 is the first index refused.
  const StartCase cases[] = {
      {"unknown name", {device("Speakers")}, [](Settings& s) { s.audio.outputDevice = "Missing"; },
       "输出设备不存在或名称不唯一：Missing"},
      {"name in another case", {device("Speakers")}, [](Settings& s) { s.audio.outputDevice = "speakers"; },
       "输出设备不存在或名称不唯一：speakers"},
      {"name with a trailing blank", {device("Speakers")}, [](Settings& s) { s.audio.outputDevice = "Speakers "; },
       "输出设备不存在或名称不唯一：Speakers "},
      {"name not unique", {device("Twin"), device("Twin")}, [](Settings& s) { s.audio.outputDevice = "Twin"; },
       "输出设备不存在或名称不唯一：Twin"},
      {"no default device", {device("Speakers")}, [](Settings&) {}, "No default audio output device", false,
       std::nullopt},
      {"rate outside every range", {device("Card")}, [](Settings& s) { s.audio.sampleRate = 192000; },
       "声卡不支持所选采样率"},
      {"rate only in a range of another channel count",
       broken([](OfflineDevice& d) { d.outputRanges = {{4, SampleFormat::F32, 192000, 192000}}; }),
       [](Settings& s) { s.audio.sampleRate = 192000; }, "声卡不支持所选采样率"},
      {"programme channel beyond the device", {device("Card")}, [](Settings& s) { s.audio.musicRight = 2; },
       "选择的节目或 LTC 输出通道超出声卡通道数"},
      {"LTC channel beyond the device", {device("Card")},
       [](Settings& s) {
         // The channel is checked only while LTC output is on, so both settings are needed to
         // provoke this failure.
         s.timecode.ltcOutput = true;
         s.timecode.ltcOutputChannel = 2;
       },
       "选择的节目或 LTC 输出通道超出声卡通道数", true},
      {"sample format without a callback", {device("Card", {2, 48000, SampleFormat::I32})}, [](Settings&) {},
       "Unsupported output format: i32"},
      {"configuration unreadable", broken([](OfflineDevice& d) { d.configError = "The requested device is no longer available. For example, it has been unplugged."; }),
       [](Settings&) {}, "The requested device is no longer available. For example, it has been unplugged."},
      {"ranges unreadable", broken([](OfflineDevice& d) { d.rangesError = "ranges failed"; }),
       [](Settings& s) { s.audio.sampleRate = 48000; }, "ranges failed"},
      {"name unreadable", broken([](OfflineDevice& d) { d.nameError = "name failed"; }), [](Settings&) {},
       "name failed"},
      {"stream cannot be built", broken([](OfflineDevice& d) { d.buildError = "build failed"; }), [](Settings&) {},
       "build failed"},
      {"stream cannot be started",
       broken([](OfflineDevice& d) { d.startError = "the device associated with the stream is no longer available"; }),
       [](Settings&) {}, "the device associated with the stream is no longer available"},
      {"settings invalid", {device("Card")}, [](Settings& s) { s.playback.volume = 2.0f; },
       validate_settings([] {
         // The expected text comes from the validator itself, so this case checks that the start
         // passes the validation message on unchanged, whatever its wording.
         Settings s = default_settings();
         s.playback.volume = 2.0f;
         return s;
       }()).value_or("")},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    OfflineAudioHost host(c.devices, c.default_output);
    Settings settings = default_settings();
    c.adjust(settings);
    auto engine = start_output_engine(settings, c.with_timecode, borrow(host));
    // Fatal on purpose: reading error() from a result that holds an engine is not allowed.
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), c.expected);
    EXPECT_EQ(host.live_streams(), 0u);
  }
}

// A start probes the device system at most twice. One miss is absorbed by the second probe; two
// misses use up both, and the start then answers just as if the device did not exist.
TEST(StartOutputEngine, ADeviceSystemThatMissesOneProbeIsAskedOnceMoreButTwoMissesFail) {
  const struct {
    std::optional<std::string> device;
    unsigned misses;
    std::string expected;
  } cases[] = {
      {std::nullopt, 1, "ok"},
      {"Card", 1, "ok"},
      {std::nullopt, 2, "No default audio output device"},
      {"Card", 2, "输出设备不存在或名称不唯一：Card"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device.value_or("default") + " missing " + std::to_string(c.misses));
    OfflineAudioHost host({device("Card")});
    // Has to be set before the start, since the misses are consumed by the start's own probes.
    host.miss_probes(c.misses);
    auto engine = start_output_engine(on_device(c.device), false, borrow(host));
    // error() is evaluated only in the failing branch, so success and failure can share one
    // comparison.
    EXPECT_EQ(engine ? "ok" : engine.error(), c.expected);
  }
}

// Only a lookup by name needs uniqueness. The default is taken as the host reports it, so two
// devices called "Twin" don't make it ambiguous.
TEST(StartOutputEngine, TheSystemDefaultStillWorksWhereANameIsNotUnique) {
  OfflineAudioHost host({device("Twin"), device("Twin")});
  auto engine = start_output_engine(on_device(std::nullopt), false, borrow(host));
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->deviceName, "Twin");
}

// Channel 9 doesn't exist on the two-channel card, yet it matters only once LTC output is switched
// on.
TEST(StartOutputEngine, AnLtcChannelBeyondTheDeviceIsIgnoredWhileLtcOutputIsOff) {
  OfflineAudioHost host({device("Card")});
  Settings settings = default_settings();
  settings.timecode.ltcOutputChannel = 9;
  // The returned handle is a temporary, so this engine is already stopped when the next start
  // runs.
  EXPECT_TRUE(start_output_engine(settings, true, borrow(host)));
  settings.timecode.ltcOutput = true;
  // LTC output is part of the audio output and not a timecode connection, so the channel is
  // checked with and without timecode.
  for (const bool with_timecode : {true, false}) {
    auto refused = start_output_engine(settings, with_timecode, borrow(host));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "选择的节目或 LTC 输出通道超出声卡通道数");
  }
}

// The stream is opened on another thread while the caller waits for its answer for at most 8 s.
// Giving up doesn't cancel the open, so the late thread has to clean up what it opened.
TEST(StartOutputEngine, ADeviceSlowerThanEightSecondsTimesOutAndItsThreadEndsAlone) {
  OfflineDevice slow = device("Slow");
  // Half a second beyond the limit: long enough to time out for certain, short enough for the test
  // to watch the late thread finish.
  slow.buildDelay = 8500ms;
  OfflineAudioHost host({slow});
  const auto started = std::chrono::steady_clock::now();
  auto engine = start_output_engine(on_device("Slow"), false, borrow(host));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "timed out waiting on channel");
  EXPECT_GE(waited, 8s);
  // Below the build delay of 8.5 s, which proves that the caller returned without waiting for the
  // build to complete.
  EXPECT_LT(waited, 8400ms);
  // The late thread opens the stream, finds nobody listening and releases it again.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < deadline && host.live_streams() == 0) std::this_thread::sleep_for(5ms);
  while (std::chrono::steady_clock::now() < deadline && host.live_streams() != 0) std::this_thread::sleep_for(5ms);
  // Both waits share the 3 s deadline: the first sees the late stream appear, the second sees it
  // go. If the stream comes and goes between two polls, the first wait merely runs to the deadline
  // and this check still holds. Waiting also keeps the host alive while the late thread uses it.
  EXPECT_EQ(host.live_streams(), 0u);
}

// The requested 48000 differs from the device's default of 44100, so the checks can tell a setting
// that was honoured from a default that slipped through.
TEST(StartOutputEngine, TheHandleCarriesTheOpenedStreamAndTheEnginesOwnSettings) {
  OfflineAudioHost host({device("Card", {4, 44100, SampleFormat::F32})});
  Settings settings = on_device("Card");
  settings.audio.sampleRate = 48000;
  settings.audio.bufferFrames = 512;
  // Started without timecode, the engine keeps its own configuration with chase turned off,
  // although the caller's settings ask for "mtc".
  settings.timecode.chase = "mtc";
  settings.timecode.ltcOutput = true;
  // The last of the four channels, counted from 0, so it is just within range.
  settings.timecode.ltcOutputChannel = 3;
  auto engine = start_output_engine(settings, false, borrow(host));
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->deviceName, "Card");
  EXPECT_EQ(engine->outputRate, 48000u);
  EXPECT_EQ(engine->outputChannels, 4);
  EXPECT_EQ(engine->bufferFrames, 512u);
  EXPECT_EQ(engine->config.timecode.chase, "off");
  EXPECT_TRUE(engine->config.timecode.ltcOutput) << "LTC output is no timecode connection";
  EXPECT_FALSE(engine->mtcThread);
  EXPECT_FALSE(engine->ltcInputThread);
  // The handle reports what was agreed; this asks the host what was really opened, so the two can
  // be compared.
  auto stream = host.wait_for_output(1s);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->channels, 4);
  EXPECT_EQ(stream->sample_rate, 48000u);
  EXPECT_EQ(stream->buffer_frames, 512u);
  // Linux limits a thread name to 15 characters plus the terminating zero, hence 16 bytes.
  char name[16] = {};
  pthread_getname_np(engine->engineThread.native_handle(), name, sizeof name);
  EXPECT_STREQ(name, "lumetra-device");
}

TEST(StartOutputEngine, WithoutARateOrBufferTheDeviceDefaultsAreUsed) {
  OfflineAudioHost host({device("Card", {2, 44100, SampleFormat::F32})});
  auto engine = start_output_engine(on_device("Card"), false, borrow(host));
  ASSERT_TRUE(engine) << engine.error();
  auto stream = host.wait_for_output(1s);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->sample_rate, 44100u);
  // With no buffer size configured the request stays empty and the choice is left to the device;
  // the handle reports no number either.
  EXPECT_FALSE(stream->buffer_frames);
  EXPECT_FALSE(engine->bufferFrames);
  EXPECT_EQ(read_output_status(*engine).outputRate, 44100u);
}

// Nothing is rendered in this test, so accepted commands pile up in the queue and can be counted
// at the end.
TEST(EngineThread, GainIsAcceptedOnlyWhenFiniteWithinZeroAndOne) {
  OfflineAudioHost host({device("Card")});
  auto engine = start_output_engine(on_device(std::nullopt), false, borrow(host));
  ASSERT_TRUE(engine) << engine.error();
  const float inf = std::numeric_limits<float>::infinity();
  // nextafter gives the smallest float above 1, so the upper limit is exact with no tolerance.
  // Negative zero compares equal to zero and passes. NaN fails every ordered comparison, so a
  // check has to be written such that it ends up refused.
  const std::pair<float, bool> cases[] = {{0.0f, true},  {-0.0f, true},  {1.0f, true},
                                          {0.5f, true},  {std::nextafter(1.0f, 2.0f), false},
                                          {-0.01f, false}, {std::nanf(""), false}, {inf, false}, {-inf, false}};
  for (auto [gain, accepted] : cases) {
    SCOPED_TRACE(gain);
    auto reply = send(*engine, of_kind(EngineCommandKind::Gain, gain));
    if (accepted) {
      EXPECT_TRUE(reply);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), "Gain outside 0..1");
    }
  }
  // Accepted are 0, -0, 1 and 0.5, which makes four. The five refused gains leave nothing in the
  // count.
  EXPECT_EQ(engine->statusBlock->pending.load(), 4u);  // the accepted ones, still queued
}

// A region has to be non-empty and end within the source, and each fade may be no longer than the
// region itself.
TEST(EngineThread, LoadChecksTheRegionAgainstTheSourcesFrames) {
  OfflineAudioHost host({device("Card")});
  auto engine = start_output_engine(on_device(std::nullopt), false, borrow(host));
  ASSERT_TRUE(engine) << engine.error();
  auto clip = source(1000);
  // With 1000 frames, an end of 1000 is allowed because the end is exclusive, while 1001 is one
  // too many. Each fade is checked on its own: two fades of 1000 over 1000 frames pass although
  // they overlap, but 101 over a region of 100 doesn't.
  const std::pair<Region, bool> cases[] = {
      {{0, 1000, 1000, 1000}, true}, {{10, 20, 0, 0}, true},   {{10, 10, 0, 0}, false},
      {{20, 10, 0, 0}, false},       {{0, 1001, 0, 0}, false}, {{0, 100, 101, 0}, false},
      {{0, 100, 0, 101}, false},
  };
  for (auto [region, accepted] : cases) {
    SCOPED_TRACE(testing::Message() << region.start << ".." << region.end << " fades " << region.fadeIn << "/"
                                    << region.fadeOut);
    auto reply = send(*engine, load(clip, region));
    if (accepted) {
      EXPECT_TRUE(reply);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), "Invalid IN/OUT or fade length (OUT is exclusive)");
    }
  }
  // A Load without a source is refused even though the region 0..1 would suit any non-empty clip.
  EXPECT_FALSE(send(*engine, load(nullptr, {0, 1, 0, 0})));
}

// The engine thread keeps a reference to each loaded source, so the callback dropping a clip
// doesn't release the last one. Loading the same source again must not add a second reference.
TEST(EngineThread, KeepsEachLoadedSourceOnceUntilTheEngineStops) {
  OfflineAudioHost host({device("Card")});
  auto clip = source(100);
  std::optional<EngineHandle> engine;
  {
    auto started = start_output_engine(on_device(std::nullopt), false, borrow(host));
    ASSERT_TRUE(started) << started.error();
    // stop_output_engine takes an optional handle so that it can empty it, hence the move out of
    // the start's result.
    engine.emplace(std::move(*started));
  }
  ASSERT_TRUE(send(*engine, load(clip, {0, 100, 0, 0})));
  ASSERT_TRUE(send(*engine, load(clip, {0, 50, 0, 0})));
  // Queued commands hold references too, so the count is only meaningful once a callback has taken
  // both Loads.
  ASSERT_TRUE(host.render(256));  // the callback takes both; the second replaces the first
  // Held here, by the playing clip and once by the engine thread.
  EXPECT_EQ(clip.use_count(), 3);
  stop_output_engine(engine);
  EXPECT_FALSE(engine);
  // Stopping gives up the engine thread's reference as well as the playing clip's, which leaves
  // only the test's own.
  EXPECT_EQ(clip.use_count(), 1);
}

// After a fault the operator can still stop, load and adjust; only Play is refused, with a text
// that asks for the output to be reopened.
TEST(EngineThread, AfterADeviceFaultOnlyPlayIsRefused) {
  OfflineAudioHost host({device("Card")});
  auto engine = start_output_engine(on_device(std::nullopt), false, borrow(host));
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_TRUE(send(*engine, of_kind(EngineCommandKind::Play)));  // nothing loaded: still accepted
  host.fail_outputs("device unplugged");
  auto play = send(*engine, of_kind(EngineCommandKind::Play));
  ASSERT_FALSE(play);
  EXPECT_EQ(play.error(), "音频设备发生故障，请重新打开输出");
  EXPECT_TRUE(send(*engine, load(source(10), {0, 10, 0, 0})));
  for (auto kind : {EngineCommandKind::Stop, EngineCommandKind::Seek, EngineCommandKind::Fade, EngineCommandKind::Pause}) {
    EXPECT_TRUE(send(*engine, of_kind(kind)));
  }
  // Sent apart from the loop above because a Gain command carries a value that is checked.
  EXPECT_TRUE(send(*engine, of_kind(EngineCommandKind::Gain, 0.5f)));
  const OutputStatus status = read_output_status(*engine);
  EXPECT_TRUE(status.fault);
  EXPECT_FALSE(status.playing);
  // The fault is published in the timecode block as well as in the status, so a reader of timecode
  // alone also learns of it.
  EXPECT_TRUE(engine->timecodeBlock->fault.load());
}

// When callbacks stop for good, queued commands would otherwise stay pending for ever and a
// rolling timecode would never stop.
TEST(EngineThread, AFaultReleasesTheStreamAndSettlesWhatItWillNeverPlayWithoutWaitingForARequest) {
  OfflineAudioHost host({device("Card")});
  auto engine = start_output_engine(on_device(std::nullopt), false, borrow(host));
  ASSERT_TRUE(engine) << engine.error();
  // One second of audio, so a single callback of 256 frames leaves the clip still playing when the
  // fault comes.
  ASSERT_TRUE(send(*engine, load(source(48000), {0, 48000, 0, 0})));
  ASSERT_TRUE(send(*engine, of_kind(EngineCommandKind::Play)));
  ASSERT_TRUE(host.render(256));
  ASSERT_TRUE(read_output_status(*engine).playing);
  // Queued, and no callback will ever take them.
  ASSERT_TRUE(send(*engine, of_kind(EngineCommandKind::Pause)));
  ASSERT_TRUE(send(*engine, of_kind(EngineCommandKind::Fade)));
  std::atomic<std::uint64_t>& pending = engine->statusBlock->pending;
  // Load and Play were taken by the callback above; only Pause and Fade remain.
  ASSERT_EQ(pending.load(), 2u);

  host.fail_outputs("device unplugged");
  // No command is sent while waiting, so the count can reach zero only if the engine reacts to the
  // fault by itself.
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  while (pending.load() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pending.load(), 0u);
  EXPECT_FALSE(read_output_timecode(*engine->timecodeBlock).rolling);
  EXPECT_EQ(host.live_streams(), 0u) << "the failed stream is released at once";

  // After the fault each accepted command is settled by the time send returns, so the count is
  // already zero without any wait.
  for (EngineCommand command : {of_kind(EngineCommandKind::Stop), of_kind(EngineCommandKind::Seek),
                                of_kind(EngineCommandKind::Gain, 0.5f), load(source(10), {0, 10, 0, 0})}) {
    EXPECT_TRUE(send(*engine, std::move(command)));
    EXPECT_EQ(pending.load(), 0u);
  }
  // A refused Play must not leave its command counted as pending either.
  EXPECT_FALSE(send(*engine, of_kind(EngineCommandKind::Play)));
  EXPECT_EQ(pending.load(), 0u);
}

// A mono source in an audio cache file on disk, mapped as imports map it, whose pages the test can drop
// from memory the way the kernel does under memory pressure.
struct SourceOnDisk {
  static constexpr std::uint32_t kRate = 48000;
  // A descriptor of its own, because the original one moves into the mapping. It refers to the
  // same open file, so advice given through it reaches the pages of that file.
  UniqueFd file;
  // Gives access to the mapping for the residency checks; `source` below plays from the same
  // samples.
  std::shared_ptr<const AudioCacheFile> cache;
  std::shared_ptr<const DecodedSource> source;

  // Writes a constant mono signal, maps the file and wraps the mapped samples as a source. For 30
  // s that is 1,440,000 floats, or 5.76 MB. Any failing step throws, so no half-built fixture
  // reaches a test.
  explicit SourceOnDisk(std::uint64_t seconds) {
    auto made = create_cache_file(std::filesystem::temp_directory_path());
    if (!made) throw std::runtime_error(made.error());
    const std::vector<float> samples(seconds * kRate, 0.25f);
    if (auto written = write_all(made->get(), std::as_bytes(std::span(samples))); !written)
      throw std::runtime_error(written.error());
    // Duplicated before the move below, after which `made` no longer owns a usable descriptor.
    file = UniqueFd(::dup(made->get()));
    auto mapped = map_cache_file(std::move(*made), {});
    if (!mapped) throw std::runtime_error(mapped.error());
    cache = *mapped;
    // No read-ahead on faults, as on a disk that reads ahead little: only what is read is in memory.
    const auto bytes = cache->mapping.bytes();
    ::madvise(const_cast<std::byte*>(bytes.data()), bytes.size(), MADV_RANDOM);
    // The source refers to the mapped samples and not to a copy in ordinary memory; otherwise the
    // page checks would say nothing about what the engine reads.
    source = std::make_shared<const DecodedSource>(DecodedSource{SampleStore(cache, cache->samples()), kRate, 1});
  }

  // Pages nobody has mapped yet leave the page cache, as a long-idle source's do.
  void drop_unmapped_pages() const {
    ::fdatasync(file.get());
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
  }

  // Memory pressure as the kernel applies it to one process: every page of the mapping that is not held is
  // reclaimed. Asked page by page, as the kernel refuses the request for a held part as a whole. False where
  // the kernel does not do that on request.
  bool page_out() const {
    const auto bytes = cache->mapping.bytes();
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Becomes true once one page was accepted. In the loop the call stands before `|| any`, so it
    // still runs for later pages after a first success.
    bool any = false;
    for (std::size_t at = 0; at < bytes.size(); at += page)
      any = ::madvise(const_cast<std::byte*>(bytes.data()) + at, page, MADV_PAGEOUT) == 0 || any;
    return any;
  }

  // Touches the range as an unrelated reader would. A step of 1024 floats is 4096 bytes, so every
  // page of 4 KiB or more gets at least one read.
  void read(double from, double to) const {
    const std::span<const float> samples = cache->samples();
    // volatile keeps the compiler from dropping reads whose result nobody uses.
    volatile float sum = 0;
    for (auto at = static_cast<std::size_t>(from * kRate); at < static_cast<std::size_t>(to * kRate); at += 1024)
      sum = sum + samples[at];
  }

  // The share of [from, to) seconds in memory once all of it is, or after 2 s.
  double in_memory_soon(double from, double to) const {
    // The engine reads the rest of its window in the background, so tests poll up to a limit
    // instead of expecting it at once.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (in_memory(from, to) < 1.0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // Measured again after the loop, so that a failed expectation shows the share actually
    // reached.
    return in_memory(from, to);
  }

  // The share of [from, to) seconds whose pages are in memory.
  double in_memory(double from, double to) const {
    // Seconds become whole pages, rounded down at both ends. With 4 KiB pages, second 1 starts at
    // byte 192000, which is page 46, and second 2 falls in page 93, so pages 46 to 92 are checked.
    // The range has to span at least one page boundary, or there would be nothing to divide by.
    const long page = ::sysconf(_SC_PAGESIZE);
    const auto* base = reinterpret_cast<const std::byte*>(cache->samples().data());
    const auto first = static_cast<std::size_t>(from * kRate) * sizeof(float) / page;
    const auto last = static_cast<std::size_t>(to * kRate) * sizeof(float) / page;
    std::vector<unsigned char> resident(last - first);
    // mincore accepts only page-aligned addresses, so this relies on the samples starting on a
    // page boundary; otherwise the call fails and throws.
    if (::mincore(const_cast<std::byte*>(base) + first * page, (last - first) * page, resident.data()) != 0)
      throw std::runtime_error("mincore failed");
    // Only the lowest bit of each byte says whether the page is resident. When all are, the
    // division gives exactly 1.0, so tests may compare for equality.
    return static_cast<double>(std::ranges::count_if(resident, [](unsigned char r) { return r & 1; })) /
           static_cast<double>(resident.size());
  }
};

// A running engine on an offline device, and 30 s of a source on disk whose pages are not in memory yet.
class ReaderOnDisk : public ::testing::Test {
 protected:
  // The pages are dropped before the engine starts, so whatever is resident later was read in
  // during the test.
  void SetUp() override {
    disk.drop_unmapped_pages();
    // With 4 KiB pages, 30 s cover 1406 pages, so at most 14 may linger. Some file systems ignore
    // the request to drop pages, and the tests could then prove nothing.
    if (disk.in_memory(0, 30) > 0.01) GTEST_SKIP() << "this file system keeps the cache file's pages in memory";
    auto started = start_output_engine(on_device(std::nullopt), false, borrow(host));
    ASSERT_TRUE(started) << started.error();
    engine.emplace(std::move(*started));
  }

  static constexpr std::uint64_t rate = SourceOnDisk::kRate;
  // Members are destroyed in reverse order: the engine stops first, then the host it borrows goes,
  // and the mapped file last.
  SourceOnDisk disk{30};
  OfflineAudioHost host{{device("Card")}};
  std::optional<EngineHandle> engine;
};

TEST_F(ReaderOnDisk, TheClipAheadOfThePlayPositionIsReadInBeforeTheCallbackNeedsIt) {

  // GO: the Load reaches the callback with the second after IN in memory; the next seconds follow, and only those.
  ASSERT_TRUE(send(*engine, load(disk.source, {1 * rate, 30 * rate, 0, 0})));
  // Checked without waiting: this first part has to be resident by the time send returns, since
  // the callback may use the clip straight after.
  EXPECT_EQ(disk.in_memory(1, 1 + kSecondsReadBeforeForwarding), 1.0);
  EXPECT_EQ(disk.in_memory_soon(1, 1 + kSecondsKeptAhead), 1.0);
  // Exactly zero, so reading ahead doesn't spread to parts that may never be played.
  EXPECT_EQ(disk.in_memory(20, 30), 0.0) << "only the part about to play is read";

  // Playing: the window follows the play position without any command.
  ASSERT_TRUE(send(*engine, of_kind(EngineCommandKind::Play)));
  // 8 s at 48000 are 384000 frames, exactly 1500 callbacks of 256. Starting from IN at 1 s, the
  // position lands precisely on 9 s.
  for (std::uint64_t rendered = 0; rendered < 8 * rate; rendered += 256) ASSERT_TRUE(host.render(256));
  ASSERT_EQ(read_output_status(*engine).frame, 9 * rate);
  // Starts a second past the play position and ends where the window now ends, although no command
  // has been sent since Play.
  EXPECT_EQ(disk.in_memory_soon(10, 9 + kSecondsKeptAhead), 1.0);

  // A seek: likewise from its target.
  EXPECT_LT(disk.in_memory(24, 25), 1.0);
  // The target lies well beyond the part played so far, and the check above confirms that it isn't
  // fully resident yet, so the read must come from this Seek.
  EXPECT_TRUE(send(*engine, EngineCommand{.kind = EngineCommandKind::Seek, .value = 24 * rate}));
  EXPECT_EQ(disk.in_memory(24, 24 + kSecondsReadBeforeForwarding), 1.0);
  EXPECT_EQ(disk.in_memory_soon(24, 24 + kSecondsKeptAhead), 1.0);
}

TEST_F(ReaderOnDisk, WhatIsReadAheadOfThePlayPositionStaysInMemoryUnderMemoryPressureUntilItIsBehind) {
  // Renders until the play position reaches the given second. From 1 s to 3 s that takes 375
  // callbacks, and it stops on the exact frame.
  const auto play_to = [&](std::uint64_t second) {
    while (read_output_status(*engine).frame < second * rate) ASSERT_TRUE(host.render(256));
  };

  ASSERT_TRUE(send(*engine, load(disk.source, {1 * rate, 30 * rate, 0, 0})));
  ASSERT_TRUE(send(*engine, of_kind(EngineCommandKind::Play)));
  play_to(3);
  // The window has to be complete before pressure is applied, or a page not yet read would look
  // like one that was lost.
  ASSERT_EQ(disk.in_memory_soon(3, 3 + kSecondsKeptAhead), 1.0);
  // A part read by anyone else shows what the pressure does to pages nobody holds.
  disk.read(20, 22);
  // These two seconds serve as the control: they must be resident first, so that their loss shows
  // the kernel really did reclaim pages.
  ASSERT_GT(disk.in_memory(20, 22), 0.9);
  // A page the kernel has not yet put on its lists is passed over, so a few may stay.
  if (!disk.page_out() || disk.in_memory(20, 22) > 0.5) GTEST_SKIP() << "this kernel does not reclaim on request";
  // Under the same pressure that emptied the control part, the window keeps every page.
  EXPECT_EQ(disk.in_memory(3, 3 + kSecondsKeptAhead), 1.0);

  // Once the play position has passed it, it is let go.
  play_to(9);
  ASSERT_EQ(disk.in_memory_soon(9, 9 + kSecondsKeptAhead), 1.0);
  // Letting go happens in the background and gives no signal, so the test waits a moment before
  // applying pressure again.
  std::this_thread::sleep_for(250ms);  // the reader's next pass, with the window moved on
  ASSERT_TRUE(disk.page_out());
  // This part was held in full at 3 s but lies behind the position at 9 s, so most of it can now
  // be reclaimed. Half is the limit because the kernel may pass over some pages.
  EXPECT_LT(disk.in_memory(3, 7), 0.5);
  EXPECT_EQ(disk.in_memory(9, 9 + kSecondsKeptAhead), 1.0);
}

// Without a callback nothing empties the queue, so its capacity of 128 can be reached exactly.
TEST(EngineThread, TheCommandAfter128UnreadOnesFindsTheQueueFull) {
  OfflineAudioHost host({device("Card")});
  auto engine = start_output_engine(on_device(std::nullopt), false, borrow(host));
  ASSERT_TRUE(engine) << engine.error();
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(send(*engine, of_kind(EngineCommandKind::Stop))) << i;
  auto full = send(*engine, of_kind(EngineCommandKind::Stop));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Audio command queue is full");
  // The refused command must not stay counted, or the number would never return to zero.
  EXPECT_EQ(engine->statusBlock->pending.load(), 128u);
  // A single callback takes the whole queue, after which commands are accepted again.
  ASSERT_TRUE(host.render(256));
  EXPECT_EQ(engine->statusBlock->pending.load(), 0u);
  EXPECT_TRUE(send(*engine, of_kind(EngineCommandKind::Stop)));
}

// Both engines run on the same host, so anything the first left behind would show in the second
// one's status.
TEST(StopOutputEngine, StopsInOrderClearsRollingAndLetsTheNextEngineStartFromZero) {
  OfflineAudioHost host({device("Card")});
  std::optional<EngineHandle> engine;
  stop_output_engine(engine);  // nothing to stop
  auto started = start_output_engine(on_device("Card"), false, borrow(host));
  ASSERT_TRUE(started) << started.error();
  engine.emplace(std::move(*started));
  ASSERT_TRUE(send(*engine, load(source(48000), {0, 48000, 0, 0})));
  ASSERT_TRUE(send(*engine, of_kind(EngineCommandKind::Play)));
  ASSERT_TRUE(host.render(256));
  // A reference of its own, so the block can still be read once stopping has emptied the handle.
  auto timecode = engine->timecodeBlock;
  EXPECT_TRUE(read_output_timecode(*timecode).rolling);
  EXPECT_EQ(read_output_status(*engine).callbacks, 1u);
  stop_output_engine(engine);
  // A reader still holding the block has to see the timecode at rest, since no further callback
  // will update it.
  EXPECT_FALSE(timecode->rolling.load());
  EXPECT_EQ(host.live_streams(), 0u);

  auto second = start_output_engine(on_device("Card"), false, borrow(host));
  ASSERT_TRUE(second) << second.error();
  const OutputStatus status = read_output_status(*second);
  EXPECT_EQ(status.callbacks, 0u);
  // The first engine had loaded cue 7, so 0 shows that the second starts with a status of its own.
  EXPECT_EQ(status.cueId, 0u);
  EXPECT_FALSE(status.fault);
}

// Covers both move construction and move assignment. Three handles leave the scope but only the
// last owns the engine; the stream stays open through the moves and closes with that owner.
TEST(StopOutputEngine, AHandleMovedOrDroppedStopsItsEngineOnce) {
  OfflineAudioHost host({device("Card")});
  {
    auto started = start_output_engine(on_device("Card"), false, borrow(host));
    ASSERT_TRUE(started) << started.error();
    EngineHandle moved = std::move(*started);
    EngineHandle other;
    other = std::move(moved);
    EXPECT_EQ(host.live_streams(), 1u);
  }
  EXPECT_EQ(host.live_streams(), 0u);
}

// The offset is visible before any callback has run, so readers don't see a false zero first.
TEST(StartOutputEngine, TheInitialOutputTimecodeIsTheConfiguredOffset) {
  OfflineAudioHost host({device("Card")});
  Settings settings = default_settings();
  settings.timecode.offsetFrames = 90000;
  settings.timecode.rate = 3;
  auto engine = start_output_engine(settings, false, borrow(host));
  ASSERT_TRUE(engine) << engine.error();
  const OutputTimecode timecode = read_output_timecode(*engine->timecodeBlock);
  EXPECT_EQ(timecode.frames, 90000u);
  // Quarter frames are four to a frame: 90000 * 4 = 360000.
  EXPECT_EQ(timecode.quarters, 360000u);
  EXPECT_EQ(timecode.rate, 3u);
  EXPECT_FALSE(timecode.rolling);
}

// The reserved name "@virtual" is matched exactly; "@Virtual" is treated as an ordinary port name
// and fails the lookup instead.
TEST(StartOutputEngine, TimecodeConnectionsRefuseVirtualAndUnknownMidiPortsAndStopTheEngine) {
  struct Case {
    const char* what;
    std::function<void(TimecodeSettings&)> adjust;
    std::string expected;
  };
  const Case cases[] = {
      {"virtual input", [](TimecodeSettings& t) { t.mtcInput = "@virtual"; },
       "当前平台不支持内置虚拟 MIDI 输入，请选择实际 MIDI 驱动端口"},
      {"virtual output", [](TimecodeSettings& t) { t.mtcOutput = "@virtual"; },
       "当前平台不支持内置虚拟 MIDI 输出，请选择实际 MIDI 驱动端口"},
      {"input named like virtual in another case", [](TimecodeSettings& t) { t.mtcInput = "@Virtual"; },
       "MIDI 输入不存在或名称不唯一：@Virtual"},
      {"unknown output", [](TimecodeSettings& t) { t.mtcOutput = "no such port"; },
       "MIDI 输出不存在或名称不唯一：no such port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OfflineAudioHost host({device("Card")});
    Settings settings = default_settings();
    c.adjust(settings.timecode);
    auto engine = start_output_engine(settings, true, borrow(host));
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), c.expected);
    // Refusing a MIDI port has to close the audio output as well, so a failed start leaves nothing
    // running.
    EXPECT_EQ(host.live_streams(), 0u);
    // Without timecode the same names are not looked at.
    EXPECT_TRUE(start_output_engine(settings, false, borrow(host)));
  }
}

TEST(StartOutputEngine, ANamedLtcInputRunsItsThreadUntilTheEngineStops) {
  // Has an input but no output configuration, so it can serve only as the LTC source while "Card"
  // stays the default output.
  OfflineDevice mic;
  mic.name = "Mic";
  mic.input = DeviceConfig{1, 48000, SampleFormat::F32};
  OfflineAudioHost host({device("Card"), mic});
  Settings settings = default_settings();
  settings.timecode.ltcInput = "Mic";
  {
    // Without timecode the named input is not opened, so only the output stream exists. The scope
    // ends this engine before the next one is counted.
    auto engine = start_output_engine(settings, false, borrow(host));
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_FALSE(engine->ltcInputThread);
    EXPECT_EQ(host.live_streams(), 1u);
  }
  std::optional<EngineHandle> engine;
  {
    auto started = start_output_engine(settings, true, borrow(host));
    ASSERT_TRUE(started) << started.error();
    engine.emplace(std::move(*started));
  }
  ASSERT_TRUE(engine->ltcInputThread);
  // The output stream plus the input stream that the LTC thread holds open.
  EXPECT_EQ(host.live_streams(), 2u);
  char name[16] = {};
  pthread_getname_np(engine->ltcInputThread->thread.native_handle(), name, sizeof name);
  EXPECT_STREQ(name, "lumetra-ltc-in");
  stop_output_engine(engine);
  EXPECT_EQ(host.live_streams(), 0u);

  settings.timecode.ltcInput = "Missing";
  // A missing input fails the whole start, so the output has to be released too. The text is
  // checked only for being present.
  auto failed = start_output_engine(settings, true, borrow(host));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(host.live_streams(), 0u);
}

// Neighbouring fields get different values, so two that were swapped in the copy would be noticed.
TEST(RenderConfigOf, CarriesEveryValueTheCallbackReadsAndTheChaseModeByName) {
  Settings settings = default_settings();
  settings.timecode.offsetFrames = 1234;
  settings.timecode.timeoutMs = 777;
  settings.timecode.ltcLevel = 0.3f;
  settings.timecode.ltcOutputChannel = 5;
  settings.timecode.relativeToIn = false;
  settings.timecode.ltcOutput = true;
  settings.timecode.rate = 2;
  settings.audio.musicLeft = 3;
  settings.audio.musicRight = 4;
  settings.playback.volume = 0.5f;
  const RenderConfig config = render_config_of(settings);
  EXPECT_EQ(config.offsetFrames, 1234u);
  EXPECT_EQ(config.timeoutMs, 777u);
  EXPECT_EQ(config.ltcLevel, 0.3f);
  EXPECT_EQ(config.ltcOutputChannel, 5);
  EXPECT_FALSE(config.relativeToIn);
  EXPECT_TRUE(config.ltcOutput);
  EXPECT_EQ(config.rate, 2);
  EXPECT_EQ(config.musicLeft, 3);
  EXPECT_EQ(config.musicRight, 4);
  EXPECT_EQ(config.volume, 0.5f);
  // Mode names are case-sensitive, and a name that isn't known falls back to Off: "MTC" gives no
  // chase.
  for (auto [text, mode] : {std::pair{"off", ChaseMode::Off}, std::pair{"mtc", ChaseMode::Mtc},
                            std::pair{"ltc", ChaseMode::Ltc}, std::pair{"MTC", ChaseMode::Off}}) {
    settings.timecode.chase = text;
    EXPECT_EQ(render_config_of(settings).chase, mode) << text;
  }
}

// Last in the program: a poisoned mutex stays poisoned for the rest of the process.
TEST(MidiLock, OnceAHolderFailedInsideStartsWithMidiAndListingsRefuse) {
  EXPECT_TRUE(check_midi_lock());
  try {
    // The guard has to be alive when the exception is thrown, since its destruction during
    // unwinding is what marks the mutex.
    auto guard = midi_mutex().lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("a task failed while holding the MIDI mutex");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "poisoned lock: another task failed inside";
  ASSERT_FALSE(check_midi_lock());
  EXPECT_EQ(check_midi_lock().error(), poisoned);

  OfflineAudioHost host({device("Card")});
  Settings settings = default_settings();
  // In the earlier test this name got the answer about virtual inputs. Here the poisoned lock is
  // reported instead, so the lock is taken before the port is judged.
  settings.timecode.mtcInput = "@virtual";
  auto engine = start_output_engine(settings, true, borrow(host));
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), poisoned);
  EXPECT_EQ(host.live_streams(), 0u);
  EXPECT_TRUE(start_output_engine(default_settings(), true, borrow(host))) << "no MIDI port named, no lock taken";

  auto inventory = list_devices(host);
  // The listing fails as a whole instead of returning the audio devices without the MIDI ports.
  ASSERT_FALSE(inventory);
  EXPECT_EQ(inventory.error(), poisoned);
}

}  // namespace
}  // namespace lumetra
