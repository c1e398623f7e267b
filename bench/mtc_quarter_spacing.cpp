// MTC quarter-frame spacing on the JACK server against the floor of the port (target: p99 within
// 0.5 ms of it; no quarter frame early; no group labelled with another frame than its own).
//
// A JACK client in the output callback's place publishes the output timecode once per period, as
// the output callback does: the position at the buffer's start, its stamp, and the quarter count at
// its end. Two senders put quarter frames on JACK MIDI ports that one monitor client reads: the
// program's MTC sender thread, and a reference that sends each quarter frame at its exact due time
// (a sender with one constant delay: its messages land at the next cycle start, the port's floor).
// Spacing is measured where the messages arrive. Early and mislabelled quarter frames are counted
// where the program's sender hands them to the MIDI layer: quarter n after the opening full frame
// stands for quarter count n, so it must not leave before its due time and its cycle must carry
// frame 2 * ((n - 1) / 8). Runs LUMETRA_MTC_BENCH_SECONDS (default 600).

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jack_rig.hpp"
#include "mtc/mtc_message.hpp"
#include "mtc/mtc_sender.hpp"
#include "rtmidi_jack_ports.hpp"
#include "timecode/rate_table.hpp"

namespace {

using namespace lumetra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kRate = kRate25;
const double kFps = rate_fps(kRate);
const double kNominalMs = 1000.0 / kFps / 4;

// One monitored port: the JACK frame time and the data byte of every quarter frame, and the address
// of every cycle completed in order. Its callback never allocates.
struct Arrivals {
  jack_port_t* port = nullptr;
  std::vector<jack_nframes_t> frames = std::vector<jack_nframes_t>(200000);
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(200000);
  std::atomic<std::size_t> count{0};

  void take(void* buffer, jack_nframes_t cycleStart) {
    for (std::uint32_t i = 0; i < jack_midi_get_event_count(buffer); ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 2 || event.buffer[0] != 0xF1) continue;
      const std::size_t at = count.load(std::memory_order_relaxed);
      if (at >= frames.size()) continue;
      frames[at] = cycleStart + event.time;
      data[at] = event.buffer[1];
      count.store(at + 1, std::memory_order_release);
    }
  }
};

struct Monitor {
  jack_client_t* client = nullptr;
  Arrivals program;
  Arrivals reference;

  static int process(jack_nframes_t n, void* self) {
    auto& m = *static_cast<Monitor*>(self);
    const jack_nframes_t cycleStart = jack_last_frame_time(m.client);
    m.program.take(jack_port_get_buffer(m.program.port, n), cycleStart);
    m.reference.take(jack_port_get_buffer(m.reference.port, n), cycleStart);
    return 0;
  }
};

// In the output callback's place: once rolling, advances the position by one period per cycle and
// publishes it with the stamp of the cycle, as the output callback does.
struct PeriodPublisher {
  jack_client_t* client = nullptr;
  SharedTimecode* timecode = nullptr;
  double sampleRate = 48000;
  std::atomic<bool> rolling{false};
  double position = 0;  // timecode frames at the start of the next cycle
  std::atomic<std::uint64_t> firstStamp{0};
  /// The stamp of every buffer published; buffer k begins at position k * framesPerCycle.
  std::vector<std::uint64_t> stamps = std::vector<std::uint64_t>(300000);
  std::atomic<std::size_t> published{0};
  double framesPerCycle = 0;

  static int process(jack_nframes_t n, void* self) {
    auto& p = *static_cast<PeriodPublisher*>(self);
    if (!p.rolling.load(std::memory_order_relaxed)) return 0;
    const std::uint64_t stamp = std::max<std::uint64_t>(timecode_now(*p.timecode), 1);
    if (p.firstStamp.load(std::memory_order_relaxed) == 0) {
      p.firstStamp.store(stamp, std::memory_order_release);
    }
    p.framesPerCycle = n / p.sampleRate * kFps;
    const std::size_t k = p.published.load(std::memory_order_relaxed);
    if (k < p.stamps.size()) p.stamps[k] = stamp;
    p.published.store(k + 1, std::memory_order_release);
    const double end = p.position + p.framesPerCycle;
    const auto quarters = static_cast<std::uint64_t>(std::floor(end * 4));
    publish_output_timecode(*p.timecode, {.quarters = quarters, .frames = quarters / 4, .jump = 0, .rate = kRate,
                                          .rolling = true, .stamp = stamp, .startFrames = p.position});
    p.position = end;
    return 0;
  }
};

// The reference: quarter n (from 1) at the instant the position reaches it, labelled as the program
// must label it.
void run_reference(test::RtMidiJackOutput& out, const PeriodPublisher& publisher, const SharedTimecode& timecode,
                   const std::atomic<bool>& stop) {
  while (publisher.firstStamp.load(std::memory_order_acquire) == 0 && !stop) std::this_thread::sleep_for(100us);
  const auto zero = timecode.start + std::chrono::nanoseconds(publisher.firstStamp.load());
  TimecodeAddress label;
  for (std::uint64_t n = 1; !stop; ++n) {
    std::this_thread::sleep_until(zero + std::chrono::nanoseconds(static_cast<std::int64_t>(n / 4.0 / kFps * 1e9)));
    const auto piece = static_cast<std::uint8_t>((n - 1) % 8);
    if (piece == 0) label = frames_to_address(n / 4, kRate);
    const MtcQuarterFrame message = mtc_quarter_frame(label, piece);
    (void)out.send(message);
  }
}

// When a quarter frame was handed to the MIDI layer, and its data byte.
struct Sent {
  Clock::time_point at;
  std::uint8_t data;
};

// Records every quarter frame handed to the MIDI layer into `sent`, which outlives the sender.
class TimedSink final : public MidiOutputSink {
 public:
  TimedSink(std::unique_ptr<MidiOutputSink> inner, std::vector<Sent>& sent) : inner_(std::move(inner)), sent_(sent) {}
  std::expected<void, std::string> send(std::span<const std::uint8_t> m) override {
    if (m.size() == 2) sent_.push_back({Clock::now(), m[1]});
    return inner_->send(m);
  }
  void reset() override { inner_->reset(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<MidiOutputSink> inner_;
  std::vector<Sent>& sent_;
};

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t quarters = 0, early = 0, mislabelled = 0;
  double earliestMs = 0;
};

Figures spacing(const Arrivals& a, double sampleRate) {
  Figures f;
  f.quarters = std::min(a.count.load(), a.frames.size());
  std::vector<double> deviations;
  for (std::size_t i = 1; i < f.quarters; ++i) {
    const double ms = static_cast<double>(a.frames[i] - a.frames[i - 1]) / sampleRate * 1000;
    deviations.push_back(std::abs(ms - kNominalMs));
  }
  if (deviations.empty()) return f;
  std::sort(deviations.begin(), deviations.end());
  f.p50 = deviations[deviations.size() / 2];
  f.p99 = deviations[std::min(deviations.size() - 1, deviations.size() * 99 / 100)];
  f.max = deviations.back();
  return f;
}

// Quarter n (from 1) is due when the buffer holding its position has played up to it: timed from
// that buffer's stamp, as the output callback published it, or at the start of the next buffer if
// that began sooner (a late callback followed by a prompt one).
void count_faults(Figures& f, const std::vector<Sent>& sent, const PeriodPublisher& publisher,
                  const SharedTimecode& timecode) {
  std::uint8_t nibbles[8] = {};
  const std::size_t buffers = std::min(publisher.published.load(), publisher.stamps.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::uint64_t n = i + 1;
    const double position = n / 4.0;
    // The buffer whose span (start, end] holds the position: one ending exactly on a quarter
    // publishes it as reached.
    const double cycles = std::ceil(position / publisher.framesPerCycle - 1e-9) - 1;
    const auto k = static_cast<std::size_t>(std::max(cycles, 0.0));
    if (k < buffers) {
      const double ahead = (position - k * publisher.framesPerCycle) / kFps;
      std::uint64_t dueNs = publisher.stamps[k] + static_cast<std::uint64_t>(ahead * 1e9);
      if (k + 1 < buffers) dueNs = std::min(dueNs, publisher.stamps[k + 1]);
      const auto due = timecode.start + std::chrono::nanoseconds(dueNs);
      if (sent[i].at < due) {
        ++f.early;
        f.earliestMs = std::max(f.earliestMs, std::chrono::duration<double, std::milli>(due - sent[i].at).count());
      }
    }
    const std::uint8_t piece = sent[i].data >> 4;
    nibbles[piece] = sent[i].data & 0xF;
    if (piece != 7) continue;
    const unsigned frames = nibbles[0] + 16u * nibbles[1];
    const unsigned seconds = nibbles[2] + 16u * nibbles[3];
    const unsigned minutes = nibbles[4] + 16u * nibbles[5];
    if ((minutes * 60 + seconds) * 25 + frames != 2 * ((n - 1) / 8)) ++f.mislabelled;
  }
}

void print(const char* what, const Figures& f) {
  std::printf("%-36s p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms  (%zu arrived)\n", what, f.p50, f.p99, f.max,
              f.quarters);
}

double run_seconds() {
  const char* text = std::getenv("LUMETRA_MTC_BENCH_SECONDS");
  return text != nullptr && std::atof(text) > 0 ? std::atof(text) : 600.0;
}

bool run() {
  auto timecode = std::make_shared<SharedTimecode>(Clock::now());
  publish_output_timecode(*timecode, {.quarters = 0, .frames = 0, .jump = 0, .rate = kRate, .rolling = false});

  Monitor monitor;
  monitor.client = jack_client_open(test::unique_client("lumetra-mtc-monitor").c_str(), JackNoStartServer, nullptr);
  if (!monitor.client) return false;
  monitor.program.port = jack_port_register(monitor.client, "program", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  monitor.reference.port = jack_port_register(monitor.client, "reference", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(monitor.client, &Monitor::process, &monitor);
  jack_activate(monitor.client);
  const std::string monitorName = jack_get_client_name(monitor.client);
  const double sampleRate = jack_get_sample_rate(monitor.client);
  const jack_nframes_t period = jack_get_buffer_size(monitor.client);

  PeriodPublisher publisher{.timecode = timecode.get(), .sampleRate = sampleRate};
  publisher.client = jack_client_open(test::unique_client("lumetra-mtc-clip").c_str(), JackNoStartServer, nullptr);
  if (!publisher.client) return false;
  jack_set_process_callback(publisher.client, &PeriodPublisher::process, &publisher);
  jack_activate(publisher.client);

  const std::string programName = test::unique_client("lumetra-mtc-program");
  const std::string referenceName = test::unique_client("lumetra-mtc-reference");
  auto program = std::make_unique<test::RtMidiJackOutput>(programName);
  test::RtMidiJackOutput reference(referenceName);
  jack_connect(monitor.client, (programName + ":mtc").c_str(), (monitorName + ":program").c_str());
  jack_connect(monitor.client, (referenceName + ":mtc").c_str(), (monitorName + ":reference").c_str());
  std::vector<Sent> sent;
  sent.reserve(200000);
  auto sender = start_mtc_output_thread(std::make_unique<TimedSink>(std::move(program), sent), nullptr, timecode);
  if (!sender) return false;
  std::this_thread::sleep_for(200ms);  // the opening full frame of the stopped position goes out

  std::atomic<bool> stop{false};
  std::thread referenceThread([&] { run_reference(reference, publisher, *timecode, stop); });
  publisher.rolling = true;
  const double seconds = run_seconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  referenceThread.join();
  stop_mtc_output_thread(*sender);
  std::this_thread::sleep_for(50ms);
  jack_client_close(publisher.client);
  jack_client_close(monitor.client);

  Figures ours = spacing(monitor.program, sampleRate);
  const Figures floor = spacing(monitor.reference, sampleRate);
  count_faults(ours, sent, publisher, *timecode);
  std::printf("-- %.0f s at 25 fps, JACK period %u frames at %.0f Hz\n", seconds, period, sampleRate);
  print("reference sender (the port's floor)", floor);
  print("program's MTC sender", ours);
  std::printf("program's MTC sender: %zu quarter frames sent, %zu early (at most %.3f ms), %zu groups mislabelled\n",
              sent.size(), ours.early, ours.earliestMs, ours.mislabelled);
  const bool met = ours.p99 <= floor.p99 + 0.5 && ours.early == 0 && ours.mislabelled == 0;
  std::printf("p99 %+.3f ms against the floor (target <= +0.5 ms), %s\n", ours.p99 - floor.p99,
              met ? "target met" : "target missed");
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
  return run() ? 0 : 1;
}
