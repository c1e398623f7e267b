// MTC quarter-frame spacing on the JACK server (target: p99 deviation <= 1.5 ms from nominal).
//
// The sender thread runs as in the program, its output an RtMidi JACK port read by a JACK monitor.
// Two sources drive the output timecode: a JACK client that publishes it once per period, as the
// output callback does on this server, and a 1 ms clock, which leaves only the sender's own
// jitter. Spacing is measured where the sender hands a message to the MIDI layer (steady clock) and
// where it arrives on the monitor's port (JACK frame time), next to the spacing of the published
// quarter count itself, which no sender can improve on.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jack_rig.hpp"
#include "mtc/mtc_sender.hpp"
#include "rtmidi_jack_ports.hpp"
#include "timecode/rate_table.hpp"

namespace {

using namespace lumetra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kRate = kRate25;
constexpr double kNominalMs = 1000.0 / 25 / 4;
constexpr auto kRun = 6s;

// The JACK monitor: frame time of every quarter frame it receives. Its callback never allocates.
struct Monitor {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  std::vector<jack_nframes_t> frames = std::vector<jack_nframes_t>(8192);
  std::atomic<std::size_t> count{0};

  static int process(jack_nframes_t n, void* self) {
    auto& m = *static_cast<Monitor*>(self);
    void* buffer = jack_port_get_buffer(m.port, n);
    const jack_nframes_t cycleStart = jack_last_frame_time(m.client);
    for (std::uint32_t i = 0; i < jack_midi_get_event_count(buffer); ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 2 || event.buffer[0] != 0xF1) continue;
      const std::size_t at = m.count.load(std::memory_order_relaxed);
      if (at < m.frames.size()) m.frames[at] = cycleStart + event.time;
      m.count.store(at + 1, std::memory_order_release);
    }
    return 0;
  }
};

// When the published quarter count advanced: the spacing the sender can at best reproduce. Noting
// never allocates.
struct QuarterSteps {
  std::vector<Clock::time_point> at = std::vector<Clock::time_point>(8192);
  std::atomic<std::size_t> count{0};
  std::uint64_t last = 0;

  void note(std::uint64_t quarters) {
    if (quarters == last) return;
    last = quarters;
    const std::size_t i = count.load(std::memory_order_relaxed);
    if (i < at.size()) at[i] = Clock::now();
    count.store(i + 1, std::memory_order_release);
  }
};

// A JACK client in the output callback's place: advances the timecode by one period per cycle.
struct PeriodPublisher {
  jack_client_t* client = nullptr;
  SharedTimecode* timecode = nullptr;
  double position = 0;  // timecode frames
  double sampleRate = 48000;
  QuarterSteps* steps = nullptr;

  static int process(jack_nframes_t n, void* self) {
    auto& p = *static_cast<PeriodPublisher*>(self);
    const auto quarters = static_cast<std::uint64_t>(std::floor(p.position * 4));
    publish_output_timecode(*p.timecode, {.quarters = quarters, .frames = quarters / 4, .jump = 0, .rate = kRate,
                                          .rolling = true});
    p.steps->note(quarters);
    p.position += n / p.sampleRate * rate_fps(kRate);
    return 0;
  }
};

// Records when each quarter frame is handed to the MIDI layer.
class TimedSink final : public MidiOutputSink {
 public:
  TimedSink(std::unique_ptr<MidiOutputSink> inner, std::vector<Clock::time_point>& sent, std::mutex& mutex)
      : inner_(std::move(inner)), sent_(sent), mutex_(mutex) {}
  std::expected<void, std::string> send(std::span<const std::uint8_t> m) override {
    if (m.size() == 2) {
      std::lock_guard lock(mutex_);
      sent_.push_back(Clock::now());
    }
    return inner_->send(m);
  }
  void reset() override { inner_->reset(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<MidiOutputSink> inner_;
  std::vector<Clock::time_point>& sent_;
  std::mutex& mutex_;
};

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t spacings = 0;
};

Figures deviations(const std::vector<double>& timesMs) {
  std::vector<double> d;
  for (std::size_t i = 2; i < timesMs.size(); ++i) d.push_back(std::abs(timesMs[i] - timesMs[i - 1] - kNominalMs));
  if (d.empty()) return {};
  std::sort(d.begin(), d.end());
  return {d[d.size() / 2], d[std::min(d.size() - 1, d.size() * 99 / 100)], d.back(), d.size()};
}

void print(const char* what, const Figures& f) {
  std::printf("%-44s p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms  (%zu spacings)  p99 %s 1.5 ms\n", what, f.p50, f.p99,
              f.max, f.spacings, f.p99 <= 1.5 ? "<=" : ">");
}

bool run(const char* name, bool perPeriod) {
  auto timecode = std::make_shared<SharedTimecode>(Clock::now());
  publish_output_timecode(*timecode, {.quarters = 0, .frames = 0, .jump = 0, .rate = kRate, .rolling = true});

  Monitor monitor;
  monitor.client = jack_client_open(test::unique_client("lumetra-mtc-monitor").c_str(), JackNoStartServer, nullptr);
  if (!monitor.client) return false;
  monitor.port = jack_port_register(monitor.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(monitor.client, &Monitor::process, &monitor);
  jack_activate(monitor.client);
  const std::string monitorPort = std::string(jack_get_client_name(monitor.client)) + ":in";
  const double sampleRate = jack_get_sample_rate(monitor.client);
  const jack_nframes_t period = jack_get_buffer_size(monitor.client);

  QuarterSteps steps;
  PeriodPublisher publisher{.timecode = timecode.get(), .sampleRate = sampleRate, .steps = &steps};
  if (perPeriod) {
    publisher.client = jack_client_open(test::unique_client("lumetra-mtc-clip").c_str(), JackNoStartServer, nullptr);
    if (!publisher.client) return false;
    jack_set_process_callback(publisher.client, &PeriodPublisher::process, &publisher);
    jack_activate(publisher.client);
  }

  std::mutex mutex;
  std::vector<Clock::time_point> sent;
  const std::string outName = test::unique_client("lumetra-mtc-bench");
  auto out = std::make_unique<test::RtMidiJackOutput>(outName);
  jack_connect(monitor.client, (outName + ":mtc").c_str(), monitorPort.c_str());
  auto sender = start_mtc_output_thread(std::make_unique<TimedSink>(std::move(out), sent, mutex), nullptr, timecode);
  if (!sender) return false;

  const auto begin = Clock::now();
  while (Clock::now() - begin < kRun) {
    if (!perPeriod) {
      const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
      const auto quarters = static_cast<std::uint64_t>(std::floor(seconds * rate_fps(kRate) * 4));
      publish_output_timecode(*timecode, {.quarters = quarters, .frames = quarters / 4, .jump = 0, .rate = kRate,
                                          .rolling = true});
      steps.note(quarters);
    }
    std::this_thread::sleep_for(perPeriod ? 50ms : 1ms);
  }
  stop_mtc_output_thread(*sender);
  std::this_thread::sleep_for(50ms);
  if (publisher.client) jack_client_close(publisher.client);
  jack_client_close(monitor.client);

  std::vector<double> publishedMs;
  for (std::size_t i = 0; i < std::min(steps.count.load(), steps.at.size()); ++i) {
    publishedMs.push_back(std::chrono::duration<double, std::milli>(steps.at[i] - begin).count());
  }
  std::vector<double> sentMs;
  for (Clock::time_point t : sent) sentMs.push_back(std::chrono::duration<double, std::milli>(t - begin).count());
  std::vector<double> arrivedMs;
  const std::size_t arrived = std::min(monitor.count.load(), monitor.frames.size());
  for (std::size_t i = 0; i < arrived; ++i) arrivedMs.push_back((monitor.frames[i] - monitor.frames[0]) / sampleRate * 1000);

  std::printf("-- %s (JACK period %u frames at %.0f Hz)\n", name, period, sampleRate);
  print("published quarter count (reference)", deviations(publishedMs));
  print("handed to the MIDI layer", deviations(sentMs));
  print("arriving on the JACK MIDI port", deviations(arrivedMs));
  return true;
}

}  // namespace

int main() {
  // The run's server when one is set, else one of our own for the length of the run.
  std::optional<test::JackServer> own;
  const char* configured = std::getenv("JACK_DEFAULT_SERVER");
  if (configured == nullptr || *configured == '\0') {
    own.emplace();
    if (!own->running()) {
      std::puts("mtc_quarter_spacing: the JACK server did not start");
      return 1;
    }
    own->use();
  }
  const bool ok = run("output timecode published once per JACK period", true) &&
                  run("output timecode published every 1 ms", false);
  return ok ? 0 : 1;
}
