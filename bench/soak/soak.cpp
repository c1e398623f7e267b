// A soak on the JACK server with LTC and MTC on, for LUMETRA_SOAK_SECONDS (default 600): the output
// callback plays a looped stereo clip with fades and LTC on its third channel, that LTC loops back
// into the LTC capture callback, and the MTC sender thread sends on a JACK MIDI port. Reports the
// xruns the server saw and how many the program's callbacks could have caused (a callback longer
// than its budget), the allocations, frees and locks on both callbacks, and the mean and worst
// output callback time as shares of the budget (targets: 0, 0, worst <= 2 %).

#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <optional>
#include <string>
#include <thread>

#include "audio/rtaudio_host.hpp"
#include "jack_midi_ports.hpp"
#include "jack_rig.hpp"
#include "ltc_input/ltc_capture.hpp"
#include "mtc/mtc_sender.hpp"
#include "render/output_callback.hpp"
#include "render/tests/realtime_counters.hpp"

namespace {

using namespace lumetra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPeriod = 256;
// The time one period lasts: 256 frames at 48 kHz are 5,333,333 ns. It is computed from the
// constants above, not asked of the server.
constexpr double kBudgetNs = 1e9 * kPeriod / kRate;

// This clock counts only the calling thread, so both readings of a pair must be taken on the
// thread being measured.
std::uint64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(t.tv_nsec);
}

// A separate load and store is enough because each counter has a single writing thread. With two
// writers, a smaller value could overwrite a larger one.
void raise_to(std::atomic<std::uint64_t>& worst, std::uint64_t ns) {
  if (ns > worst.load(std::memory_order_relaxed)) worst.store(ns, std::memory_order_relaxed);
}

// Durations of one callback's calls; written by that callback alone. Wall time includes what the
// scheduler took from the thread; the thread's own CPU time is the callback's cost alone (page faults
// included, which are also counted). The first second is kept apart: it holds the first touches.
struct CallbackTimes {
  // Integer division makes this 187, so calls 0 to 186 count as unsettled, just under one second
  // of audio.
  static constexpr std::uint64_t kSettledCalls = kRate / kPeriod;

  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> totalNs{0};
  std::atomic<std::uint64_t> worstNs{0};
  std::atomic<std::uint64_t> worstCpuNs{0};
  std::atomic<std::uint64_t> worstSettledNs{0};
  std::atomic<std::uint64_t> worstSettledCpuNs{0};
  // Zero-based number of the call that set worstSettledCpuNs. Multiplied by the period it tells
  // how far into the run that call came.
  std::atomic<std::uint64_t> worstSettledCpuCall{0};
  std::atomic<std::uint64_t> overBudget{0};
  std::atomic<std::uint64_t> faults{0};
  std::atomic<std::uint64_t> faultingCalls{0};
  std::atomic<std::uint64_t> settledFaults{0};
  // A negative value means the scheduling has not been read yet; time() tests for it on each call.
  std::atomic<int> policy{-1};
  std::atomic<int> priority{0};
  // Calls by their thread CPU time in whole microseconds, the last bucket holding everything longer:
  // tells a recurring cost from a single event.
  static constexpr std::size_t kBuckets = 6000;
  // Bucket n holds calls of n up to n + 1 microseconds. The range reaches 6 ms, past the 5.33 ms
  // budget, so calls slightly over budget still get a bucket of their own.
  std::array<std::atomic<std::uint32_t>, kBuckets> cpuMicros{};

  // Runs one callback body and records its cost. The fault and CPU readings are taken outside the
  // armed section and the wall clock inside it, so the allocation and lock counters do not cover
  // the bookkeeping before and after. The CPU figure includes arming, disarming and the clock
  // reads, and is therefore slightly more than the work alone.
  template <class Work>
  void time(Work&& work) {
    // Done here because only the callback's own thread can ask about itself, and before the first
    // reading so that its cost is not charged to the first call.
    if (policy.load(std::memory_order_relaxed) < 0) note_scheduling();
    const long faultsBefore = thread_faults();
    const std::uint64_t cpu = thread_cpu_ns();
    test::arm_realtime_counters(true);
    const auto start = Clock::now();
    work();
    const auto ns = static_cast<std::uint64_t>(std::chrono::nanoseconds(Clock::now() - start).count());
    test::arm_realtime_counters(false);
    const std::uint64_t cpuNs = thread_cpu_ns() - cpu;
    const auto faulted = static_cast<std::uint64_t>(thread_faults() - faultsBefore);
    // fetch_add returns the count before this call, so the first call has number 0.
    const std::uint64_t call = calls.fetch_add(1, std::memory_order_relaxed);
    raise_to(worstCpuNs, cpuNs);
    // 412,700 ns goes to bucket 412; a call of 7 ms would be index 7000 and is clamped to the last
    // bucket, 5999, keeping the access inside the array.
    cpuMicros[std::min<std::uint64_t>(cpuNs / 1000, kBuckets - 1)].fetch_add(1, std::memory_order_relaxed);
    totalNs.fetch_add(ns, std::memory_order_relaxed);
    raise_to(worstNs, ns);
    if (static_cast<double>(ns) > kBudgetNs) overBudget.fetch_add(1, std::memory_order_relaxed);
    if (faulted > 0) {
      faults.fetch_add(faulted, std::memory_order_relaxed);
      faultingCalls.fetch_add(1, std::memory_order_relaxed);
    }
    // What follows covers settled calls only; the totals above include every call since the stream
    // started.
    if (call < kSettledCalls) return;
    settledFaults.fetch_add(faulted, std::memory_order_relaxed);
    raise_to(worstSettledNs, ns);
    // Written out instead of calling raise_to, because the call number must change together with
    // the maximum it belongs to.
    if (cpuNs > worstSettledCpuNs.load(std::memory_order_relaxed)) {
      worstSettledCpuNs.store(cpuNs, std::memory_order_relaxed);
      worstSettledCpuCall.store(call, std::memory_order_relaxed);
    }
  }

  // The policy is stored last because it doubles as the "already read" mark: whoever sees it
  // non-negative also finds the priority in place.
  void note_scheduling() {
    int scheduling = 0;
    sched_param parameters{};
    pthread_getschedparam(pthread_self(), &scheduling, &parameters);
    priority.store(parameters.sched_priority);
    policy.store(scheduling);
  }

  // The kernel's figure is a running total for the thread, so time() uses the difference of two
  // readings. Minor and major faults are added together.
  static long thread_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
  }

  /// The CPU time (as a share of the budget) that `fraction` of the calls stay within.
  double cpu_quantile(double fraction) const {
    // Walks the histogram from the shortest calls until the wanted number has been passed. Ten
    // minutes are about 112,500 calls, so a fraction of 0.999 leaves some 113 calls above the
    // result.
    std::uint64_t total = 0;
    for (const auto& bucket : cpuMicros) total += bucket.load();
    const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(total));
    std::uint64_t seen = 0;
    for (std::size_t us = 0; us < kBuckets; ++us) {
      seen += cpuMicros[us].load();
      // Reports the upper edge of the bucket, so the result errs upward by at most a microsecond:
      // bucket 412 gives 413 µs, or 7.74 % of the budget. The last bucket gives 112.5 % however
      // long its calls were. With no calls at all the first bucket already satisfies the test and
      // the result is about 0.02 %.
      if (seen >= wanted) return 100.0 * static_cast<double>(us + 1) * 1000.0 / kBudgetNs;
    }
    return 100.0;
  }

  /// Calls whose thread CPU time exceeded `share` percent of the budget.
  std::uint64_t cpu_calls_over(double share) const {
    // The limit is truncated to a whole bucket: 2 % of the budget is 106.67 µs, so counting starts
    // with bucket 106.
    const auto from = static_cast<std::size_t>(share / 100.0 * kBudgetNs / 1000.0);
    std::uint64_t count = 0;
    for (std::size_t us = from; us < kBuckets; ++us) count += cpuMicros[us].load();
    return count;
  }

  // Before the first call the policy is still -1 and the text reads "? priority 0".
  std::string scheduling() const {
    const int p = policy.load();
    const char* name = p == SCHED_FIFO ? "SCHED_FIFO" : p == SCHED_RR ? "SCHED_RR" : p == SCHED_OTHER ? "SCHED_OTHER" : "?";
    return std::string(name) + " priority " + std::to_string(priority.load());
  }
};

// A JACK client of the soak's own: connects ports and counts the server's xruns.
struct Observer {
  // JackNoStartServer makes the open fail with a null client when no server is running, instead of
  // launching one.
  jack_client_t* client = jack_client_open("lumetra-soak-observer", JackNoStartServer, nullptr);
  std::atomic<int> xruns{0};
  Observer() {
    if (client == nullptr) return;
    // The lambda captures nothing so that it converts to JACK's plain function pointer; the object
    // arrives through the last argument, and the comma expression returns the 0 that JACK expects.
    // JACK wants callbacks registered before the client is activated.
    jack_set_xrun_callback(client, [](void* self) { return ++static_cast<Observer*>(self)->xruns, 0; }, this);
    jack_activate(client);
  }
  ~Observer() {
    if (client != nullptr) jack_client_close(client);
  }
};

// Interleaved stereo: frame i occupies samples 2i and 2i + 1. The two sides differ in pitch and
// level, and their peaks of 0.5 and 0.4 stay below full scale.
std::shared_ptr<const DecodedSource> stereo_tones(std::size_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    samples[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
    samples[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 660 * t));
  }
  return std::make_shared<const DecodedSource>(DecodedSource{SampleStore(std::move(samples)), kRate, 2});
}

// An empty result covers both a failed device listing and no match. A device whose name cannot be
// read is passed over, and the first match wins.
std::optional<AudioDevice> device_named(AudioHost& host, bool input, const std::string& name) {
  auto devices = input ? host.input_devices() : host.output_devices();
  if (!devices) return std::nullopt;
  for (AudioDevice device : *devices) {
    if (auto n = host.device_name(device); n && *n == name) return device;
  }
  return std::nullopt;
}

// atof gives 0 for text that is not a number, so an unset, malformed, zero or negative setting
// falls back to 600 seconds.
double seconds_to_run() {
  const char* text = std::getenv("LUMETRA_SOAK_SECONDS");
  return text != nullptr && std::atof(text) > 0 ? std::atof(text) : 600.0;
}

int run() {
  RenderConfig config;
  config.ltcOutput = true;
  config.ltcOutputChannel = 2;
  auto queue = std::make_shared<EngineCommandQueue>();
  auto status = std::make_shared<SharedOutputStatus>();
  auto timecode = std::make_shared<SharedTimecode>(Clock::now());
  auto state = std::make_shared<OutputCallbackState>(make_output_callback_state(config, queue, status, timecode, 4, kRate));

  auto output = make_rtaudio_host({.api = AudioApi::Jack, .stream_name = "lumetra-soak", .connect_ports = false});
  auto input = make_rtaudio_host({.api = AudioApi::Jack, .stream_name = "lumetra-soak-ltc", .connect_ports = false});
  const auto outDevice = device_named(*output, false, "system");
  const auto inDevice = device_named(*input, true, "system");
  if (!outDevice || !inDevice) {
    std::puts("soak: no JACK device \"system\"");
    return 1;
  }
  // The stream callbacks hold these by reference. Declaring them before the streams means they are
  // destroyed after them, also on the early returns; moving them below would leave a callback
  // writing to a dead object.
  CallbackTimes outputTimes;
  CallbackTimes captureTimes;
  // The stream is opened with the same channel count, 4, that the callback state was made with;
  // the two have to change together. The state is captured by shared pointer, so the callback
  // keeps it alive.
  auto outStream = output->build_output_stream(
      *outDevice, {4, kRate, kPeriod},
      [&, state](std::span<float> buffer) { outputTimes.time([&] { render_output_f32(*state, buffer); }); },
      [status, timecode](std::string_view e) { on_output_error(*status, *timecode, e); });
  // The decoder takes the rate from the same config that drives the LTC output, so generator and
  // decoder agree. It shares the timecode object with the output side, and the report reads the
  // decoded word count from there.
  auto capture = std::make_shared<LtcCaptureState>(LtcCaptureState{
      .channels = 2, .channel = 0, .sampleRate = kRate, .timecode = timecode,
      .decoder = make_ltc_decoder(kRate, config.rate, 0.02f)});
  auto inStream = input->build_input_stream(
      *inDevice, {2, kRate, std::nullopt},
      [&, capture](std::span<const float> buffer) { captureTimes.time([&] { capture_ltc_f32(*capture, buffer); }); },
      [timecode](std::string_view) { on_ltc_capture_error(*timecode); });
  if (!outStream || !inStream) {
    std::printf("soak: a stream could not be built: %s\n", (!outStream ? outStream.error() : inStream.error()).c_str());
    return 1;
  }
  if (auto started = (*outStream)->start(); !started) {
    std::printf("soak: the output stream did not start: %s\n", started.error().c_str());
    return 1;
  }
  if (auto started = (*inStream)->start(); !started) {
    std::printf("soak: the capture stream did not start: %s\n", started.error().c_str());
    return 1;
  }
  // Created once both streams have started, since the ports it joins must exist. Automatic
  // connection is off in both hosts, so this link is what carries LTC back into the capture:
  // zero-based outport 2 is ltcOutputChannel.
  Observer observer;
  jack_connect(observer.client, "lumetra-soak:outport 2", "lumetra-soak-ltc:inport 0");
  // The program's MTC output port, into a port that passes it on to nobody.
  test::MidiThrough mtcSink("lumetra-soak-mtc");
  auto mtcOutput = mtcSink.running() ? test::ProgramMidiOutput::open(mtcSink.input()) : nullptr;
  if (!mtcOutput) {
    std::printf("soak: the MTC output port could not be opened\n");
    return 1;
  }
  auto sender = start_mtc_output_thread(std::move(mtcOutput), nullptr, timecode);
  if (!sender) return 1;

  const auto clip = stereo_tones(10 * kRate);  // retained here, as the engine thread would
  auto push = [&](EngineCommand command) {
    // Counted before the push, so the callback cannot take a command that pending does not yet
    // include.
    status->pending.fetch_add(1);
    (void)queue->try_push(std::move(command));
  };
  // Lets the streams and the MTC thread get going before the counters are cleared, so start-up
  // allocations and xruns stay out of the result. CallbackTimes is not cleared: it has been
  // running since the streams started, and half a second is about 94 periods, so Play normally
  // falls within its unsettled calls.
  std::this_thread::sleep_for(500ms);
  test::reset_realtime_counts();
  const int xrunsBefore = observer.xruns.load();
  // Loops from 0.1 s to 9 s of the 10 s clip with fades of 2400 frames, 50 ms, at each end. The
  // loop is 427,200 frames, or 1668.75 periods, so its seam falls at different places within a
  // block from one pass to the next.
  push(EngineCommand{.kind = EngineCommandKind::Load, .looped = true, .value = 1,
                     .region = {4800, 9 * kRate, 2400, 2400}, .source = clip});
  push(EngineCommand{.kind = EngineCommandKind::Play});

  const double seconds = seconds_to_run();
  // The sleeps are cut into pieces of at most 10 s against this fixed deadline, so oversleeping
  // does not add up. If the deadline passes between the test and the subtraction, the duration is
  // negative and sleep_for returns at once.
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), 10s));

  stop_mtc_output_thread(*sender);
  // Read while both streams are still open, so xruns caused by closing them are not counted.
  const int xruns = observer.xruns.load() - xrunsBefore;
  // The streams are released before the realtime counts and callback times are read, so the
  // figures are not taken in the middle of a call.
  outStream->reset();
  inStream->reset();
  const test::RealtimeCounts counts = test::realtime_counts();
  // At least 1, so that the mean can be computed even if the callback did not run.
  const auto calls = std::max<std::uint64_t>(outputTimes.calls.load(), 1);
  std::printf("-- soak of %.0f s on JACK (%u frames at %u Hz), LTC out and in, MTC out\n", seconds, kPeriod, kRate);
  // Nanoseconds per percent of the budget, 53,333: dividing a time by it gives a percentage
  // directly, so 106,667 ns prints as 2 %.
  const double budget = kBudgetNs / 100.0;
  std::printf("output callback (%s): %llu calls, mean %.4f %% of the %.2f ms budget; worst %.3f %% wall, %.3f %% on"
              " the thread's own CPU time (target <= 2 %%)\n",
              outputTimes.scheduling().c_str(), static_cast<unsigned long long>(calls),
              outputTimes.totalNs.load() / static_cast<double>(calls) / budget, kBudgetNs / 1e6,
              outputTimes.worstNs.load() / budget, outputTimes.worstCpuNs.load() / budget);
  std::printf("  after the first second: worst %.3f %% wall, %.3f %% CPU (call %llu); page faults on the callback"
              " %llu in %llu calls, %llu of them after the first second\n",
              outputTimes.worstSettledNs.load() / budget, outputTimes.worstSettledCpuNs.load() / budget,
              static_cast<unsigned long long>(outputTimes.worstSettledCpuCall.load()),
              static_cast<unsigned long long>(outputTimes.faults.load()),
              static_cast<unsigned long long>(outputTimes.faultingCalls.load()),
              static_cast<unsigned long long>(outputTimes.settledFaults.load()));
  std::printf("  CPU time: 99.9 %% of calls within %.3f %%, 99.99 %% within %.3f %%; %llu calls over 2 %%\n",
              outputTimes.cpu_quantile(0.999), outputTimes.cpu_quantile(0.9999),
              static_cast<unsigned long long>(outputTimes.cpu_calls_over(2.0)));
  std::printf("LTC capture callback: %llu calls, worst %.3f %% wall, %.3f %% CPU of the budget; page faults %llu;"
              " %llu words decoded\n",
              static_cast<unsigned long long>(captureTimes.calls.load()), captureTimes.worstNs.load() / budget,
              captureTimes.worstCpuNs.load() / budget, static_cast<unsigned long long>(captureTimes.faults.load()),
              static_cast<unsigned long long>(read_timecode_slot(timecode->ltc).messages));
  std::printf("MTC messages sent: %llu\n", static_cast<unsigned long long>(timecode->mtcSent.load()));
  // Sums the over-budget calls of both callbacks, whereas the xrun figure is the whole server's
  // and may include other clients' lateness.
  std::printf("xruns seen by the server: %d; callbacks over their budget (xruns the program could cause): %llu\n",
              xruns, static_cast<unsigned long long>(outputTimes.overBudget.load() + captureTimes.overBudget.load()));
  std::printf("on the callbacks: %zu allocations, %zu frees, %zu locks (target 0)\n", counts.allocations,
              counts.deallocations, counts.locks);
  // Reaching the report counts as success; missed targets are visible only in the printed figures.
  return 0;
}

}  // namespace

int main() {
  // The run's server when one is set, else one of our own for the length of the run.
  std::optional<test::JackServer> own;
  const char* configured = std::getenv("JACK_DEFAULT_SERVER");
  // An empty variable is treated like an unset one. A server started here gets kPeriod as its
  // period, in line with the budget used in the report.
  if (configured == nullptr || *configured == '\0') {
    own.emplace(4, 2, static_cast<int>(kPeriod));
    if (!own->running()) {
      std::puts("soak: the JACK server did not start");
      return 1;
    }
    own->use();
  }
  // The server object belongs to main(), so it outlives the streams, observer and MIDI ports that
  // run() closes on return.
  return run();
}
