#include "mtc_spacing_rig.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jack_midi_ports.hpp"
#include "mtc/mtc_message.hpp"
#include "mtc/mtc_sender.hpp"
#include "process/realtime_priority.hpp"
#include "timecode/rate_table.hpp"

namespace lumetra::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kRate = kRate25;
const double kFps = rate_fps(kRate);
const double kNominalMs = 1000.0 / kFps / 4;

// The JACK frame time and data byte of every quarter frame that arrived on one port, in order. Its
// callback never allocates.
struct Arrivals {
  jack_port_t* port = nullptr;
  std::vector<jack_nframes_t> frames;
  std::vector<std::uint8_t> data;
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
  std::size_t size() const { return std::min(count.load(std::memory_order_acquire), frames.size()); }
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
// publishes it with the stamp of the cycle, as the output callback does. Before that, in the same
// cycle, it is the floor: it writes every quarter frame the sender's rule makes due by the present,
// from the buffer published last, as a sender that never waits for the processor would have handed
// them over by now. Its callback never allocates.
struct PeriodPublisher {
  jack_client_t* client = nullptr;
  jack_port_t* reference = nullptr;
  SharedTimecode* timecode = nullptr;
  double sampleRate = 48000;
  std::atomic<bool> rolling{false};
  double position = 0;  // timecode frames at the start of the next cycle
  /// The stamp of every buffer published; buffer k begins at position k * framesPerCycle.
  std::vector<std::uint64_t> stamps;
  std::atomic<std::size_t> published{0};
  std::atomic<double> framesPerCycle{0};
  std::uint64_t referenceSent = 0;  // quarter frames the reference wrote, from 1
  TimecodeAddress label;

  static int process(jack_nframes_t n, void* self) {
    auto& p = *static_cast<PeriodPublisher*>(self);
    void* midi = jack_port_get_buffer(p.reference, n);
    jack_midi_clear_buffer(midi);
    if (!p.rolling.load(std::memory_order_relaxed)) return 0;
    const std::uint64_t stamp = std::max<std::uint64_t>(timecode_now(*p.timecode), 1);
    if (p.published.load(std::memory_order_relaxed) > 0) p.write_reference(midi, stamp);
    const double framesPerCycle = n / p.sampleRate * kFps;
    p.framesPerCycle.store(framesPerCycle, std::memory_order_relaxed);
    const std::size_t k = p.published.load(std::memory_order_relaxed);
    if (k < p.stamps.size()) p.stamps[k] = stamp;
    p.published.store(k + 1, std::memory_order_release);
    const double end = p.position + framesPerCycle;
    const auto quarters = static_cast<std::uint64_t>(std::floor(end * 4));
    publish_output_timecode(*p.timecode, {.quarters = quarters, .frames = quarters / 4, .jump = 0, .rate = kRate,
                                          .rolling = true, .stamp = stamp, .startFrames = p.position});
    p.position = end;
    return 0;
  }

  // Quarter n (from 1) once the position reached at `now` has passed it, never beyond the end of the
  // buffer published last; each cycle of eight labelled with the frame its piece 0 stands for.
  void write_reference(void* midi, std::uint64_t now) {
    const OutputTimecode last = read_output_timecode(*timecode);
    const double elapsed = now > last.stamp ? static_cast<double>(now - last.stamp) / 1e9 : 0.0;
    const auto reached = std::min(static_cast<std::uint64_t>(4 * (last.startFrames + elapsed * kFps)), last.quarters);
    while (referenceSent < reached) {
      const std::uint64_t quarter = referenceSent + 1;
      const auto piece = static_cast<std::uint8_t>((quarter - 1) % 8);
      if (piece == 0) label = frames_to_address(quarter / 4, kRate);
      const MtcQuarterFrame message = mtc_quarter_frame(label, piece);
      if (jack_midi_event_write(midi, 0, message.data(), message.size()) != 0) break;
      referenceSent = quarter;
    }
  }

  std::size_t buffers() const { return std::min(published.load(std::memory_order_acquire), stamps.size()); }
};

// One message handed to the MIDI layer, and when.
struct Sent {
  Clock::time_point at;
  std::uint8_t size = 0;
  std::array<std::uint8_t, 10> bytes{};
};

// Records every message handed to the MIDI layer into `sent` (reserved beforehand, so the sender
// thread does not allocate), and whether the sender thread runs under real-time scheduling.
class TimedSink final : public MidiOutputSink {
 public:
  TimedSink(std::unique_ptr<MidiOutputSink> inner, std::vector<Sent>& sent, std::atomic<int>& realtime)
      : inner_(std::move(inner)), sent_(sent), realtime_(realtime) {}
  std::expected<void, std::string> send(std::span<const std::uint8_t> m) override {
    if (realtime_.load(std::memory_order_relaxed) < 0) realtime_.store(runs_at_realtime_priority() ? 1 : 0);
    if (sent_.size() < sent_.capacity() && m.size() <= 10) {
      Sent entry{Clock::now(), static_cast<std::uint8_t>(m.size()), {}};
      std::copy(m.begin(), m.end(), entry.bytes.begin());
      sent_.push_back(entry);
    }
    return inner_->send(m);
  }
  void reset() override { inner_->reset(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<MidiOutputSink> inner_;
  std::vector<Sent>& sent_;
  std::atomic<int>& realtime_;
};

// Spacing between quarter counts n and n + 1 wherever both arrived (`byQuarter` holds the frame at
// which count n arrived at index n - 1, or -1): a quarter frame the server dropped on the way tells
// nothing of when it was sent.
ArrivalSpacing spacing_of(const std::vector<double>& byQuarter, double sampleRate) {
  ArrivalSpacing s;
  std::vector<double> deviations;
  for (std::size_t i = 0; i < byQuarter.size(); ++i) {
    if (byQuarter[i] < 0) continue;
    ++s.arrived;
    if (i == 0 || byQuarter[i - 1] < 0) continue;
    const double ms = (byQuarter[i] - byQuarter[i - 1]) / sampleRate * 1000;
    deviations.push_back(std::abs(ms - kNominalMs));
  }
  if (deviations.empty()) return s;
  std::sort(deviations.begin(), deviations.end());
  s.p50Ms = deviations[deviations.size() / 2];
  s.p99Ms = deviations[std::min(deviations.size() - 1, deviations.size() * 99 / 100)];
  s.maxMs = deviations.back();
  return s;
}

// The published buffers, read back on the steady clock.
struct Buffers {
  const PeriodPublisher& publisher;
  const SharedTimecode& timecode;
  std::size_t count = 0;
  double framesPerCycle = 0;

  Clock::time_point stamp(std::size_t k) const { return timecode.start + std::chrono::nanoseconds(publisher.stamps[k]); }

  // The quarter count the played position had reached at `at`, as the sender reads it.
  std::uint64_t reached(Clock::time_point at) const {
    std::size_t k = 0;
    while (k + 1 < count && stamp(k + 1) <= at) ++k;
    const double elapsed = std::max(std::chrono::duration<double>(at - stamp(k)).count(), 0.0);
    const double position = std::min(k * framesPerCycle + elapsed * kFps, (k + 1) * framesPerCycle);
    return static_cast<std::uint64_t>(std::floor(4 * position));
  }

  // Quarter n is due when the buffer holding its position has played up to it: timed from that
  // buffer's stamp, or at the start of the next buffer if that began sooner (a late callback
  // followed by a prompt one). Nothing past the last buffer published.
  std::optional<Clock::time_point> due(std::uint64_t n) const {
    const double position = n / 4.0;
    // The buffer whose span (start, end] holds the position: one ending exactly on a quarter
    // publishes it as reached.
    const double cycles = std::ceil(position / framesPerCycle - 1e-9) - 1;
    const auto k = static_cast<std::size_t>(std::max(cycles, 0.0));
    if (k >= count) return std::nullopt;
    const double ahead = (position - k * framesPerCycle) / kFps;
    Clock::time_point at = stamp(k) + std::chrono::nanoseconds(static_cast<std::int64_t>(ahead * 1e9));
    if (k + 1 < count) at = std::min(at, stamp(k + 1));
    return at;
  }
};

std::uint64_t full_frame_count(const Sent& m) {
  return static_cast<std::uint64_t>(((m.bytes[5] & 0x1F) * 60 + m.bytes[6]) * 60 + m.bytes[7]) * 25 + m.bytes[8];
}

// The quarter frame the reference (and the program) sends for quarter count n, from 1.
std::uint8_t quarter_data(std::uint64_t n) {
  const auto piece = static_cast<std::uint8_t>((n - 1) % 8);
  return mtc_quarter_frame(frames_to_address((n - piece) / 4, kRate), piece)[1];
}

// Where quarter count n (from 1, at index n - 1) arrived from the reference; -1 for one the server
// dropped on the way.
std::vector<double> reference_by_quarter(const Arrivals& reference) {
  std::vector<double> frames;
  for (std::size_t at = 0; at < reference.size();) {
    const std::uint64_t n = frames.size() + 1;
    if (reference.data[at] == quarter_data(n)) {
      frames.push_back(reference.frames[at++]);
    } else {
      frames.push_back(-1);
    }
  }
  return frames;
}

// Walks what the sender handed over once rolling: each full frame restarts the count at the quarter
// it was sent for; each quarter stands for the count after the one before.
std::vector<double> check_sent(MtcSpacingRun& run, const std::vector<Sent>& sent, const Buffers& buffers,
                               const Arrivals& program, const std::vector<double>& reference) {
  const Clock::time_point rolled = buffers.stamp(0);
  std::uint64_t next = 0;  // the quarter count the next quarter frame stands for; 0 before the start
  std::uint64_t cycleStart = 0;
  std::array<std::uint8_t, 8> nibbles{};
  std::size_t fullFrames = 0;
  struct Quarter {
    std::uint64_t n;
    std::uint8_t data;
  };
  std::vector<Quarter> rolling;
  for (const Sent& m : sent) {
    if (m.size == 10) {
      if (m.at < rolled) continue;
      ++fullFrames;
      const std::uint64_t frame = full_frame_count(m);
      next = std::clamp(buffers.reached(m.at), 4 * frame, 4 * frame + 3) + 1;
      continue;
    }
    if (next == 0) continue;
    const std::uint64_t n = next++;
    ++run.sent;
    if (const auto due = buffers.due(n); due && m.at < *due) {
      ++run.early;
      run.earliestMs = std::max(run.earliestMs, std::chrono::duration<double, std::milli>(*due - m.at).count());
    }
    const std::uint8_t piece = m.bytes[1] >> 4;
    nibbles[piece] = m.bytes[1] & 0xF;
    if (piece == 0) cycleStart = n;
    if (piece == 7) {
      const unsigned frames = nibbles[0] + 16u * nibbles[1];
      const unsigned seconds = nibbles[2] + 16u * nibbles[3];
      const unsigned minutes = nibbles[4] + 16u * nibbles[5];
      if ((minutes * 60 + seconds) * 25 + frames != cycleStart / 4) ++run.mislabelled;
    }
    rolling.push_back({n, m.bytes[1]});
  }
  // Each arrival is the quarter frame sent with its data byte among the next few: those passed over
  // were dropped by the server on the way.
  std::vector<double> byQuarter;
  std::size_t next_sent = 0;
  for (std::size_t at = 0; at < program.size(); ++at) {
    std::size_t k = next_sent;
    while (k < rolling.size() && k < next_sent + 4 && rolling[k].data != program.data[at]) ++k;
    if (k >= rolling.size() || rolling[k].data != program.data[at]) continue;
    run.lost += k - next_sent;
    next_sent = k + 1;
    const std::uint64_t n = rolling[k].n;
    if (byQuarter.size() < n) byQuarter.resize(n, -1);
    byQuarter[n - 1] = program.frames[at];
    if (n - 1 < reference.size() && reference[n - 1] >= 0 && program.frames[at] - reference[n - 1] >= 2.0 * run.period) {
      ++run.lateByTwoCycles;
    }
  }
  run.lost += rolling.size() - next_sent;
  return byQuarter;
  run.catchUpFullFrames = fullFrames > 0 ? fullFrames - 1 : 0;
}

jack_client_t* open_client(const std::string& base, JackProcessCallback process, void* data) {
  jack_client_t* client = jack_client_open(unique_client(base).c_str(), JackNoStartServer, nullptr);
  if (client != nullptr) jack_set_process_callback(client, process, data);
  return client;
}

}  // namespace

std::optional<MtcSpacingRun> run_mtc_spacing(double seconds) {
  auto timecode = std::make_shared<SharedTimecode>(Clock::now());
  publish_output_timecode(*timecode, {.quarters = 0, .frames = 0, .jump = 0, .rate = kRate, .rolling = false});
  const auto quarters = static_cast<std::size_t>(seconds * 4 * kFps * 1.2) + 1000;

  Monitor monitor;
  for (Arrivals* arrivals : {&monitor.program, &monitor.reference}) {
    arrivals->frames.resize(quarters);
    arrivals->data.resize(quarters);
  }
  monitor.client = open_client("lumetra-mtc-monitor", &Monitor::process, &monitor);
  if (monitor.client == nullptr) return std::nullopt;
  monitor.program.port = jack_port_register(monitor.client, "program", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  monitor.reference.port = jack_port_register(monitor.client, "reference", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_activate(monitor.client);
  const std::string monitorName = jack_get_client_name(monitor.client);
  MtcSpacingRun run;
  run.seconds = seconds;
  run.sampleRate = jack_get_sample_rate(monitor.client);
  run.period = jack_get_buffer_size(monitor.client);

  PeriodPublisher publisher;
  publisher.timecode = timecode.get();
  publisher.sampleRate = run.sampleRate;
  publisher.stamps.resize(static_cast<std::size_t>(seconds * run.sampleRate / run.period * 1.2) + 1000);
  publisher.client = open_client("lumetra-mtc-clip", &PeriodPublisher::process, &publisher);
  if (publisher.client == nullptr) return std::nullopt;
  publisher.reference = jack_port_register(publisher.client, "reference", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_activate(publisher.client);

  auto program = ProgramMidiOutput::open(monitorName + ":program");
  if (!program) return std::nullopt;
  jack_connect(monitor.client, jack_port_name(publisher.reference), (monitorName + ":reference").c_str());
  std::vector<Sent> sent;
  sent.reserve(quarters);
  std::atomic<int> realtime{-1};
  auto sender =
      start_mtc_output_thread(std::make_unique<TimedSink>(std::move(program), sent, realtime), nullptr, timecode);
  if (!sender) return std::nullopt;
  std::this_thread::sleep_for(200ms);  // the opening full frame of the stopped position goes out

  publisher.rolling = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop_mtc_output_thread(*sender);
  std::this_thread::sleep_for(50ms);  // the last messages arrive
  jack_client_close(publisher.client);
  jack_client_close(monitor.client);

  const std::vector<double> reference = reference_by_quarter(monitor.reference);
  run.floor = spacing_of(reference, run.sampleRate);
  run.referenceLost = std::any_of(reference.begin(), reference.end(), [](double at) { return at < 0; });
  run.senderRealtime = realtime.load() == 1;
  const Buffers buffers{publisher, *timecode, publisher.buffers(), publisher.framesPerCycle.load()};
  if (buffers.count > 0) run.program = spacing_of(check_sent(run, sent, buffers, monitor.program, reference), run.sampleRate);
  return run;
}

void print_mtc_spacing(const char* title, const MtcSpacingRun& run) {
  const auto line = [](const char* what, const ArrivalSpacing& s) {
    std::printf("  %-34s p50 %6.3f ms  p99 %6.3f ms  max %7.3f ms  (%zu arrived)\n", what, s.p50Ms, s.p99Ms, s.maxMs,
                s.arrived);
  };
  std::printf("-- %s: %.0f s at 25 fps, JACK period %u frames at %.0f Hz, sender %s\n", title, run.seconds,
              run.period, run.sampleRate, run.senderRealtime ? "at real-time priority" : "at ordinary priority");
  line("reference sender (the port's floor)", run.floor);
  line("program's MTC sender", run.program);
  std::printf("  %zu quarter frames sent: %zu early (at most %.3f ms), %zu groups mislabelled, %zu late by two or "
              "more cycles, %zu catch-up full frames; %zu dropped by the server on the way\n",
              run.sent, run.early, run.earliestMs, run.mislabelled, run.lateByTwoCycles, run.catchUpFullFrames,
              run.lost);
  const bool met = run.p99_above_floor_ms() <= 0.5 && run.early == 0 && run.mislabelled == 0 &&
                   run.lateByTwoCycles == 0 && run.catchUpFullFrames == 0;
  std::printf("  p99 %+.3f ms against the floor (target <= +0.5 ms, none early, late by two cycles, mislabelled or "
              "replaced by a full frame): %s\n",
              run.p99_above_floor_ms(), met ? "target met" : "target missed");
}

}  // namespace lumetra::test
