#include "mtc/mtc_sender.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "engine/sequence_counter.hpp"
#include "files/os_error.hpp"
#include "mtc/mtc_message.hpp"
#include "process/realtime_priority.hpp"
#include "timecode/rate_table.hpp"

namespace lumetra {

namespace {

enum class Due { Nothing, FullFrame, QuarterFrames };

// The quarter count the played position has reached at `now`: timed from the start of the buffer
// last rendered, never past its end. That start can lie ahead of `now` (a buffer rendered right behind
// others, to play after them), and the count is then short of it. Without a time (or stopped), the count at
// the buffer's end.
std::uint64_t reached_quarters(const OutputTimecode& output, std::uint64_t now) noexcept {
  if (!output.rolling || output.stamp == 0) return output.quarters;
  const double elapsed = (static_cast<double>(now) - static_cast<double>(output.stamp)) / 1e9;
  const double position = 4.0 * (output.startFrames + elapsed * rate_fps(static_cast<std::uint8_t>(output.rate & 3)));
  const auto reached = static_cast<std::uint64_t>(std::max(position, 0.0));
  return std::min(reached, output.quarters);
}

// Where a full frame places the receiver: the reached count, but never short of the start of the buffer last
// rendered, which after a locate is the new place (the position timed back from a buffer stamped ahead would
// lie before it, on the old timeline).
std::uint64_t located_quarters(const OutputTimecode& output, std::uint64_t reached) noexcept {
  const auto start = static_cast<std::uint64_t>(std::max(4.0 * output.startFrames, 0.0));
  return std::max(reached, std::min(start, output.quarters));
}

// When quarter `quarter` is due, or 0 when the output gives no time.
std::uint64_t due_time(const OutputTimecode& output, std::uint64_t quarter) noexcept {
  if (!output.rolling || output.stamp == 0) return 0;
  const double ahead = (static_cast<double>(quarter) / 4.0 - output.startFrames) /
                       rate_fps(static_cast<std::uint8_t>(output.rate & 3));
  return output.stamp + static_cast<std::uint64_t>(std::max(ahead, 0.0) * 1e9);
}

Due decide(const MtcSenderState& s, const OutputTimecode& now, bool running, std::uint64_t reached) noexcept {
  if (now.jump != s.lastJump) return Due::FullFrame;
  if (!s.primed) return running != s.prevRunning ? Due::FullFrame : Due::Nothing;
  // Backwards (a loop wrap) or more than two frames on: the receiver must relocate.
  if (now.quarters < s.lastQuarters || now.quarters - s.lastQuarters > 8 || running != s.prevRunning ||
      (running && reached > s.sentQuarters + 8)) {
    return Due::FullFrame;
  }
  return running ? Due::QuarterFrames : Due::Nothing;
}

void count_sent(SharedTimecode& timecode) noexcept { timecode.mtcSent.fetch_add(1, std::memory_order_relaxed); }

void set_midi_fault(SharedTimecode& timecode) noexcept { timecode.midiFault.store(true, std::memory_order_relaxed); }

// Each piece stands for the quarter after the last one sent; a cycle carries the frame its piece 0
// stands for, whenever it actually leaves.
void send_quarter_frames(MtcSenderState& s, MidiOutputSink& output, SharedTimecode& timecode,
                         const OutputTimecode& now, std::uint64_t reached) {
  if (reached <= s.sentQuarters) return;
  const std::uint64_t due = reached - s.sentQuarters;
  if (due > 1) timecode.lateQuarters.fetch_add(due - 1, std::memory_order_relaxed);
  for (std::uint64_t i = 0; i < due; ++i) {
    const std::uint64_t quarter = s.sentQuarters + 1;
    if (s.piece == 0) s.label = frames_to_address(quarter / 4, static_cast<std::uint8_t>(now.rate & 3));
    const MtcQuarterFrame message = mtc_quarter_frame(s.label, s.piece);
    if (!output.send(message)) {
      set_midi_fault(timecode);
      s.sentQuarters = reached;  // the rest of this poll's backlog is dropped; the piece is tried again
      return;
    }
    count_sent(timecode);
    s.piece = (s.piece + 1) % 8;
    s.sentQuarters = quarter;
  }
}

// Until the next poll, or the next quarter frame when it falls due sooner. For a quarter frame the
// thread wakes a little early and waits out the rest on the processor: a quarter due just before the
// MIDI layer's next cycle must be handed over before that cycle begins, sooner than a wake-up can be
// counted on.
void wait_for_next_poll(const MtcSenderState& state, const SharedTimecode& timecode) {
  const auto poll = std::chrono::steady_clock::now() + kMtcPollPeriod;
  const auto due = timecode.start + std::chrono::nanoseconds(state.nextDue);
  if (state.nextDue == 0 || due >= poll) {
    std::this_thread::sleep_until(poll);
    return;
  }
  std::this_thread::sleep_until(due - kMtcWakeAhead);
  while (std::chrono::steady_clock::now() < due) cpu_pause();
}

}  // namespace

bool poll_mtc_sender(MtcSenderState& s, MidiOutputSink& output, SharedTimecode& timecode) {
  const OutputTimecode now = read_output_timecode(timecode);
  const bool running = now.rolling && !timecode.fault.load(std::memory_order_relaxed);
  const std::uint64_t reached = reached_quarters(now, timecode_now(timecode));
  switch (decide(s, now, running, reached)) {
    case Due::FullFrame: {
      const std::uint64_t located = located_quarters(now, reached);
      s.label = frames_to_address(located / 4, static_cast<std::uint8_t>(now.rate & 3));
      if (!output.send(mtc_full_frame(s.label))) {
        set_midi_fault(timecode);
        return false;
      }
      count_sent(timecode);
      s.piece = 0;
      s.sentQuarters = located;
      break;
    }
    case Due::QuarterFrames:
      send_quarter_frames(s, output, timecode, now, reached);
      break;
    case Due::Nothing:
      break;
  }
  s.lastJump = now.jump;
  s.primed = true;
  s.prevRunning = running;
  s.lastQuarters = now.quarters;
  s.nextDue = running && s.sentQuarters < now.quarters ? due_time(now, s.sentQuarters + 1) : 0;
  return true;
}

void run_mtc_output_thread(MtcOutputItems items) {
  MtcSenderState state;
  while (!items.stop->load(std::memory_order_acquire)) {
    if (!items.output) {
      std::this_thread::sleep_for(kMtcIdlePeriod);
      continue;
    }
    if (!poll_mtc_sender(state, *items.output, *items.timecode)) break;
    wait_for_next_poll(state, *items.timecode);
  }
  if (items.output) {
    items.output->reset();
    items.output->close();
    items.output.reset();
  }
  if (items.input) {
    items.input->close();
    items.input.reset();
  }
}

std::expected<StartedMtcOutput, std::string> start_mtc_output_thread(std::unique_ptr<MidiOutputSink> output,
                                                                     std::unique_ptr<MidiInputConnection> input,
                                                                     std::shared_ptr<SharedTimecode> timecode) {
  timecode->midiFault.store(false, std::memory_order_relaxed);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  MtcOutputItems items{std::move(output), stop, std::move(timecode), std::move(input)};
  try {
    std::thread thread([items = std::move(items)]() mutable {
      pthread_setname_np(pthread_self(), kMtcThreadName);
      // Quarter frames are due to the millisecond; on a busy machine an ordinary thread wakes many
      // milliseconds late. Where the system refuses, the sender runs on at ordinary priority.
      (void)try_realtime_priority();
      run_mtc_output_thread(std::move(items));
    });
    return StartedMtcOutput{std::move(stop), std::move(thread)};
  } catch (const std::system_error& error) {
    return std::unexpected(os_error_text(error.code()));
  }
}

void stop_mtc_output_thread(StartedMtcOutput& sender) {
  sender.stop->store(true, std::memory_order_release);
  if (sender.thread.joinable()) sender.thread.join();
}

}  // namespace lumetra
