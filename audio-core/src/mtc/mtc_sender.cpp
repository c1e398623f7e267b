#include "mtc/mtc_sender.hpp"

#include <pthread.h>

#include <system_error>

#include "mtc/mtc_message.hpp"

namespace lumetra {

namespace {

enum class Due { Nothing, FullFrame, QuarterFrames };

Due decide(const MtcSenderState& s, const OutputTimecode& now, bool running) noexcept {
  if (now.jump != s.lastJump) return Due::FullFrame;
  if (!s.primed) return running != s.prevRunning ? Due::FullFrame : Due::Nothing;
  // Backwards (a loop wrap) or more than two frames on: the receiver must relocate.
  if (now.quarters < s.lastQuarters || now.quarters - s.lastQuarters > 8 || running != s.prevRunning) {
    return Due::FullFrame;
  }
  return running ? Due::QuarterFrames : Due::Nothing;
}

void count_sent(SharedTimecode& timecode) noexcept { timecode.mtcSent.fetch_add(1, std::memory_order_relaxed); }

void set_midi_fault(SharedTimecode& timecode) noexcept { timecode.midiFault.store(true, std::memory_order_relaxed); }

void send_quarter_frames(MtcSenderState& s, MidiOutputSink& output, SharedTimecode& timecode,
                         const OutputTimecode& now) {
  const std::uint64_t due = now.quarters - s.lastQuarters;
  if (due > 1) timecode.lateQuarters.fetch_add(due - 1, std::memory_order_relaxed);
  for (std::uint64_t i = 0; i < due; ++i) {
    // Each cycle of eight carries the address read when its first piece goes out.
    if (s.piece == 0) s.label = frames_to_address(now.frames, static_cast<std::uint8_t>(now.rate & 3));
    const MtcQuarterFrame message = mtc_quarter_frame(s.label, s.piece);
    if (!output.send(message)) {
      set_midi_fault(timecode);
      return;  // the rest of this poll's backlog is dropped; the piece is tried again next time
    }
    count_sent(timecode);
    s.piece = (s.piece + 1) % 8;
  }
}

std::string os_error_text(const std::system_error& error) {
  return error.code().message() + " (os error " + std::to_string(error.code().value()) + ")";
}

}  // namespace

bool poll_mtc_sender(MtcSenderState& s, MidiOutputSink& output, SharedTimecode& timecode) {
  const OutputTimecode now = read_output_timecode(timecode);
  const bool running = now.rolling && !timecode.fault.load(std::memory_order_relaxed);
  switch (decide(s, now, running)) {
    case Due::FullFrame: {
      s.label = frames_to_address(now.frames, static_cast<std::uint8_t>(now.rate & 3));
      if (!output.send(mtc_full_frame(s.label))) {
        set_midi_fault(timecode);
        return false;
      }
      count_sent(timecode);
      s.piece = 0;
      break;
    }
    case Due::QuarterFrames:
      send_quarter_frames(s, output, timecode, now);
      break;
    case Due::Nothing:
      break;
  }
  s.lastJump = now.jump;
  s.primed = true;
  s.prevRunning = running;
  s.lastQuarters = now.quarters;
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
    std::this_thread::sleep_for(kMtcPollPeriod);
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
      run_mtc_output_thread(std::move(items));
    });
    return StartedMtcOutput{std::move(stop), std::move(thread)};
  } catch (const std::system_error& error) {
    return std::unexpected(os_error_text(error));
  }
}

void stop_mtc_output_thread(StartedMtcOutput& sender) {
  sender.stop->store(true, std::memory_order_release);
  if (sender.thread.joinable()) sender.thread.join();
}

}  // namespace lumetra
