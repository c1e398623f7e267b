// The MTC sender, polled step by step against a simulated output callback, and as a thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "capture_sink.hpp"
#include "mtc/mtc_assembler.hpp"
#include "mtc/mtc_sender.hpp"
#include "timecode/rate_table.hpp"
#include "timecode/timecode_address.hpp"

namespace lumetra::test {
namespace {

using namespace std::chrono_literals;

// The output side of the shared block as the output callback would publish it.
struct Output {
  std::shared_ptr<SharedTimecode> timecode = std::make_shared<SharedTimecode>(std::chrono::steady_clock::now());
  // Kept between calls and published whole each time, so a rate, rolling flag or jump count set
  // earlier stays in force when just the position moves.
  OutputTimecode now{};

  explicit Output(std::uint8_t rate, std::uint64_t frames = 0) {
    now.rate = rate;
    at_quarters(4 * frames);
  }
  // Frames are the quarters rounded down: 360003 gives frame 90000. The jump count is untouched,
  // so a smaller value looks like a loop wrap rather than a seek. Tests using this helper expect a
  // quarter frame to be due as soon as the count reaches it.
  void at_quarters(std::uint64_t quarters) {
    now.quarters = quarters;
    now.frames = quarters / 4;
    publish_output_timecode(*timecode, now);
  }
  void set_rolling(bool rolling) {
    now.rolling = rolling;
    publish_output_timecode(*timecode, now);
  }
  void jump_to(std::uint64_t frames) {
    now.jump += 1;
    at_quarters(4 * frames);
  }
};

struct Sender {
  ConnectionLog log;
  CaptureSink sink{log};
  MtcSenderState state;

  bool poll(Output& output) { return poll_mtc_sender(state, sink, *output.timecode); }
  // Returns what was sent since the last take and empties the log. Copy and clear are separate
  // steps, so nothing may send in between; the tests that use it poll on their own thread.
  std::vector<MidiMessage> take() {
    std::vector<MidiMessage> out = log.messages();
    std::lock_guard lock(log.mutex);
    log.sent.clear();
    return out;
  }
};

TEST(MtcSender, an_idle_engine_sends_one_full_frame_then_nothing) {
  Output output(kRate25);
  Sender sender;
  // The first poll has no earlier state to compare with, so it announces the position; the other
  // 49 see no change and must stay silent.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(sender.poll(output));
  const std::vector<MidiMessage> expected = {{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x20, 0x00, 0x00, 0x00, 0xF7}};
  EXPECT_EQ(sender.take(), expected);
  EXPECT_EQ(output.timecode->mtcSent.load(), 1u);
}

TEST(MtcSender, playing_from_one_hour_sends_a_full_frame_then_quarter_frames_one_by_one) {
  Output output(kRate25, 90000);
  Sender sender;
  sender.poll(output);
  output.set_rolling(true);
  sender.poll(output);
  EXPECT_EQ(sender.take(), (std::vector<MidiMessage>{reference_full_frame({1, 1, 0, 0, 0}),
                                                     reference_full_frame({1, 1, 0, 0, 0})}));
  std::vector<MidiMessage> quarters;
  for (std::uint64_t q = 1; q <= 16; ++q) {
    // Quarter q carries piece (q - 1) % 8: piece 0 leaves when the count reaches 360001, a quarter
    // frame after the full frame's position, and not at 360000.
    output.at_quarters(4 * 90000 + q);
    sender.poll(output);
    sender.poll(output);  // nothing new is due on a second look
    std::vector<MidiMessage> sent = sender.take();
    ASSERT_EQ(sent.size(), 1u) << q;
    quarters.push_back(sent[0]);
  }
  const std::vector<MidiMessage> firstCycle = {{0xF1, 0x00}, {0xF1, 0x10}, {0xF1, 0x20}, {0xF1, 0x30},
                                               {0xF1, 0x40}, {0xF1, 0x50}, {0xF1, 0x61}, {0xF1, 0x72}};
  EXPECT_TRUE(std::equal(firstCycle.begin(), firstCycle.end(), quarters.begin()));
  // The second cycle carries the address read when its piece 0 went out: 01:00:00:02.
  EXPECT_EQ(quarters[8], (MidiMessage{0xF1, 0x02}));
  EXPECT_EQ(output.timecode->mtcSent.load(), 18u);
  EXPECT_EQ(output.timecode->lateQuarters.load(), 0u);
}

TEST(MtcSender, full_frames_carry_the_rate_in_the_hour_byte) {
  struct Case {
    std::uint8_t rate;
    std::uint64_t frames;
    MidiMessage expected;
  };
  const Case cases[] = {
      {kRate24, 86400, reference_full_frame({0, 1, 0, 0, 0})},
      {kRate25, 0, reference_full_frame({1, 0, 0, 0, 0})},
      {kRate2997Drop, 1800, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x40, 0x01, 0x00, 0x02, 0xF7}},
      {kRate30, 2591999, reference_full_frame({3, 23, 59, 59, 29})},
  };
  for (const Case& c : cases) {
    Output output(c.rate, c.frames);
    Sender sender;
    sender.poll(output);
    EXPECT_EQ(sender.take(), std::vector<MidiMessage>{c.expected});
  }
}

TEST(MtcSender, a_late_poll_sends_the_backlog_and_counts_it_up_to_two_frames) {
  Output output(kRate25, 1000);  // 00:00:40:00
  Sender sender;
  output.set_rolling(true);
  sender.poll(output);
  sender.take();
  output.at_quarters(4 * 1000 + 2);
  sender.poll(output);
  EXPECT_EQ(sender.take(), (std::vector<MidiMessage>{{0xF1, 0x00}, {0xF1, 0x10}}));
  EXPECT_EQ(output.timecode->lateQuarters.load(), 1u);
  output.at_quarters(4 * 1000 + 5);  // held up for about 30 ms
  sender.poll(output);
  // Pieces 2 to 4 continue the cycle begun above: 40 seconds is 0x28, so piece 2 holds 8 and piece
  // 3 holds 2. The first piece of a burst counts as on time, so three together add two to the late
  // count, 1 + 2 = 3.
  EXPECT_EQ(sender.take(), (std::vector<MidiMessage>{{0xF1, 0x28}, {0xF1, 0x32}, {0xF1, 0x40}}));
  EXPECT_EQ(output.timecode->lateQuarters.load(), 3u);

  // Nine quarters behind exceeds the eight that two frames hold. Quarter 4014 lies in frame 1003,
  // 00:00:40:03, and the skipped quarters are not added to the late count.
  output.at_quarters(4 * 1000 + 5 + 9);  // more than two frames on: relocate instead
  sender.poll(output);
  EXPECT_EQ(sender.take(), std::vector<MidiMessage>{reference_full_frame({1, 0, 0, 40, 3})});
  EXPECT_EQ(output.timecode->lateQuarters.load(), 3u);
  output.at_quarters(4 * 1000 + 15);
  sender.poll(output);
  EXPECT_EQ(sender.take(), (std::vector<MidiMessage>{{0xF1, 0x03}}));  // a fresh cycle from piece 0
}

TEST(MtcSender, a_loop_wrap_or_a_jump_relocates_and_restarts_the_cycle) {
  Output output(kRate25, 500);
  Sender sender;
  output.set_rolling(true);
  sender.poll(output);
  for (std::uint64_t q = 1; q <= 3; ++q) {
    output.at_quarters(4 * 500 + q);
    sender.poll(output);
  }
  sender.take();
  // Quarter 400 is below the 2003 reached before, and that backward step is enough to relocate.
  // Frame 100 at 25 fps is 00:00:04:00.
  output.at_quarters(4 * 100);  // back to IN, without a jump
  sender.poll(output);
  EXPECT_EQ(sender.take(), std::vector<MidiMessage>{reference_full_frame({1, 0, 0, 4, 0})});
  output.at_quarters(4 * 100 + 1);
  sender.poll(output);
  EXPECT_EQ(sender.take(), (std::vector<MidiMessage>{{0xF1, 0x00}}));

  output.jump_to(100);  // a seek to the same place still relocates
  sender.poll(output);
  EXPECT_EQ(sender.take(), std::vector<MidiMessage>{reference_full_frame({1, 0, 0, 4, 0})});
}

TEST(MtcSender, starting_and_stopping_send_a_full_frame_and_a_stopped_clip_stays_silent) {
  Output output(kRate25, 250);
  Sender sender;
  sender.poll(output);
  output.set_rolling(true);
  sender.poll(output);
  output.at_quarters(4 * 250 + 1);
  sender.poll(output);
  output.set_rolling(false);
  sender.poll(output);
  output.at_quarters(4 * 250 + 2);  // not rolling: the count moving sends nothing
  sender.poll(output);
  const MidiMessage at250 = reference_full_frame({1, 0, 0, 10, 0});
  // In order: first poll, start, quarter 1001 as piece 0, stop. The stop comes at quarter 1001,
  // which is still in frame 250, hence the same address.
  EXPECT_EQ(sender.take(), (std::vector<MidiMessage>{at250, at250, {0xF1, 0x00}, at250}));

  output.set_rolling(true);
  // Set before the next poll, so the sender goes from stopped to stopped: it sees no start and
  // sends neither a full frame nor quarter frames.
  output.timecode->fault.store(true);  // a failed output device counts as stopped
  sender.poll(output);
  output.at_quarters(4 * 250 + 3);
  sender.poll(output);
  EXPECT_TRUE(sender.take().empty());
}

TEST(MtcSender, a_failed_quarter_frame_flags_the_fault_and_the_next_poll_retries_that_piece) {
  Output output(kRate25, 90000);
  Sender sender;
  output.set_rolling(true);
  sender.poll(output);
  // Sends are numbered from 0 and the full frame was number 0, so this makes the first quarter
  // frame fail; -1 below lets sends succeed again.
  sender.log.failSendsFrom = 1;
  output.at_quarters(4 * 90000 + 2);
  // A lost quarter frame does not end the sender, so the poll still returns true. The failed piece
  // is not counted: mtcSent stays at 1 for the full frame.
  EXPECT_TRUE(sender.poll(output));
  EXPECT_TRUE(output.timecode->midiFault.load());
  EXPECT_EQ(output.timecode->mtcSent.load(), 1u);
  sender.log.failSendsFrom = -1;
  output.at_quarters(4 * 90000 + 3);
  sender.poll(output);
  // The two quarters due at the failed poll are not caught up. Quarter 360003 brings one message,
  // and it is piece 0, so the receiver still gets a cycle from its beginning.
  EXPECT_EQ(sender.take(), (std::vector<MidiMessage>{reference_full_frame({1, 1, 0, 0, 0}), {0xF1, 0x00}}));
}

TEST(MtcSender, a_failed_full_frame_ends_the_sender) {
  Output output(kRate25);
  Sender sender;
  sender.log.failSendsFrom = 0;
  EXPECT_FALSE(sender.poll(output));
  EXPECT_TRUE(output.timecode->midiFault.load());
  EXPECT_EQ(output.timecode->mtcSent.load(), 0u);
}

TEST(MtcSender, its_output_read_by_the_monitor_and_by_the_parser_follows_the_clip) {
  for (std::uint8_t rate : {kRate24, kRate25, kRate2997Drop, kRate30}) {
    SCOPED_TRACE(rate_name(rate));
    // Starts just before a change of label, so the 24-frame run crosses it: 1790 is ten frames
    // before 00:01:00;02 in drop-frame, and 3599 seconds plus 20 frames is 00:59:59:20 at the
    // other rates.
    const std::uint64_t start = rate == kRate2997Drop ? 1790 : 3599 * rate_nominal_fps(rate) + 20;
    Output output(rate, start);
    Sender sender;
    output.set_rolling(true);
    auto timecode = std::make_shared<SharedTimecode>(std::chrono::steady_clock::now());
    MtcAssembler parser{.timecode = timecode};
    MtcMonitor monitor;
    std::vector<std::uint64_t> parsed;
    // Step 0 yields the full frame and the 96 quarters after it make 96 / 8 = 12 cycles, which
    // gives the 13 monitor events and 12 parsed positions below.
    for (std::uint64_t q = 0; q <= 4 * 24; ++q) {
      output.at_quarters(4 * start + q);
      sender.poll(output);
      for (const MidiMessage& m : sender.take()) {
        monitor.feed(m);
        const std::uint64_t before = read_timecode_slot(timecode->mtc).messages;
        parse_mtc_message(parser, m);
        const TimecodeInputReading slot = read_timecode_slot(timecode->mtc);
        if (slot.messages == before) continue;
        EXPECT_EQ(slot.rate, rate);
        if (m.size() == 2) {
          EXPECT_TRUE(slot.rolling);
          parsed.push_back(slot.frames);
        }
      }
    }
    // One full frame at the start, then a cycle for every two frames, each carrying its first frame.
    ASSERT_EQ(monitor.events.size(), 13u);
    EXPECT_TRUE(monitor.events[0].fullFrame);
    for (std::size_t i = 1; i < monitor.events.size(); ++i) {
      const TimecodeAddress a = frames_to_address(start + 2 * (i - 1), rate);
      EXPECT_EQ(monitor.events[i], (MtcMonitor::Event{false, {rate, a.hours, a.minutes, a.seconds, a.frames}}));
    }
    // The parser adds the two frames the cycle took to arrive: it lands where the clip is.
    ASSERT_EQ(parsed.size(), 12u);
    for (std::size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ(parsed[i], start + 2 * i + 2);
  }
}

// Simulated time in microseconds: the output callback publishes every `blockUs`, the sender polls
// every millisecond; each quarter frame is stamped with the poll that sent it.
std::vector<double> quarter_spacings_ms(std::uint8_t rate, double blockUs) {
  Output output(rate, 0);
  Sender sender;
  output.set_rolling(true);
  const double fps = rate_fps(rate);
  std::vector<double> sentAt;
  double nextBlock = 0;
  for (double t = 0; t < 2e6; t += 1000) {
    while (nextBlock <= t) {
      output.at_quarters(static_cast<std::uint64_t>(std::floor(nextBlock / 1e6 * fps * 4)));
      nextBlock += blockUs;
    }
    sender.poll(output);
    for (const MidiMessage& m : sender.take()) {
      if (m.size() == 2) sentAt.push_back(t / 1000.0);
    }
  }
  std::vector<double> spacings;
  for (std::size_t i = 1; i < sentAt.size(); ++i) spacings.push_back(sentAt[i] - sentAt[i - 1]);
  return spacings;
}

TEST(MtcSender, quarter_frames_keep_their_nominal_spacing_under_a_controlled_clock) {
  struct Case {
    std::uint8_t rate;
    double blockUs;
    double allowedMs;
  };
  // A 256-frame block lasts 5.33 ms; 1 ms more for the poll gives 6.33, rounded up to 6.4.
  const Case cases[] = {
      {kRate25, 250.0, 1.0},                 // fine publication: off by at most one poll
      {kRate30, 250.0, 1.0},
      {kRate2997Drop, 250.0, 1.0},
      {kRate25, 256.0 / 48000 * 1e6, 6.4},  // 256-frame blocks: off by at most a block and a poll
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rate_name(c.rate)) + " block " + std::to_string(c.blockUs));
    const std::vector<double> spacings = quarter_spacings_ms(c.rate, c.blockUs);
    // At 25 fps a quarter frame lasts 1000 / 25 / 4 = 10 ms, so two seconds hold about 200. The
    // minimum of 150 below guards against a run that sent too little to judge.
    const double nominal = 1000.0 / rate_fps(c.rate) / 4;
    ASSERT_GT(spacings.size(), 150u);
    double total = 0;
    for (double s : spacings) {
      EXPECT_LE(std::abs(s - nominal), c.allowedMs) << s;
      total += s;
    }
    // Single spacings may be off by a poll or a block, but those errors have to cancel over the
    // run, so the mean exposes a steady drift.
    EXPECT_NEAR(total / spacings.size(), nominal, 0.05);
  }
}

TEST(MtcSender, quarter_frames_leave_when_the_played_position_reaches_them_and_carry_their_own_frame) {
  // A 1024-frame buffer at 48 kHz spans 2.13 quarter frames at 25 fps: its end is published at once,
  // but each quarter frame is due only when the position timed from the buffer's start reaches it.
  Output output(kRate25);
  // Replaced before block is bound to it. The clock starts ten seconds back because stamps are
  // unsigned nanoseconds since its start, and one 22.5 ms ago could otherwise fall below zero.
  output.timecode = std::make_shared<SharedTimecode>(std::chrono::steady_clock::now() - 10s);  // room for stamps
  Sender sender;
  SharedTimecode& block = *output.timecode;
  // Publishes a buffer that began to play msAgo milliseconds ago, or has yet to begin if that is
  // negative. The played position is startFrames plus the time since the stamp, while endQuarters
  // says how far rendering has got.
  auto buffer = [&](double startFrames, std::uint64_t endQuarters, double msAgo) {
    output.now.rolling = true;
    output.now.quarters = endQuarters;
    output.now.frames = endQuarters / 4;
    output.now.startFrames = startFrames;
    output.now.stamp = static_cast<std::uint64_t>(static_cast<double>(timecode_now(block)) - msAgo * 1e6);
    publish_output_timecode(block, output.now);
  };
  struct Step {
    const char* what;
    double startFrames;
    std::uint64_t endQuarters;
    double msAgo;
    std::vector<MidiMessage> sent;
  };
  // A quarter frame lasts 10 ms, so 12.5 ms in is quarter 360001.25: one piece is due, and the 7.5
  // ms before the next absorb the time the test itself takes. The stall begins at 90001.5 * 4 =
  // 360006 with 360002 sent last, so four pieces go, though the buffer's end is already published
  // as 360008. The last step reaches 360012 and sends six.
  const Step steps[] = {
      {"the buffer begins: a full frame, no quarter frame yet", 90000.0, 360002, -5.0,
       {reference_full_frame({1, 1, 0, 0, 0})}},
      {"a quarter frame in: piece 0 of 01:00:00:00", 90000.0, 360002, 12.5, {{0xF1, 0x00}}},
      {"nothing more is due", 90000.0, 360002, 12.5, {}},
      {"two quarter frames in", 90000.0, 360002, 22.5, {{0xF1, 0x10}}},
      // A sound server asking for several buffers at once has them rendered back to back: the last one
      // begins to play after the others, and none of its quarter frames is due before it does.
      {"a buffer stamped ahead, behind another: nothing of it is due yet", 90000.75, 360005, -10.0, {}},
      {"a stall of four quarter frames", 90001.5, 360008, 0.0,
       {{0xF1, 0x20}, {0xF1, 0x30}, {0xF1, 0x40}, {0xF1, 0x50}}},
      // Piece 0 of the next cycle stands for quarter 360009, of frame 01:00:00:02, though the
      // position is in frame 3 when it leaves.
      {"a burst across a cycle", 90003.0, 360014, 0.0,
       {{0xF1, 0x61}, {0xF1, 0x72}, {0xF1, 0x02}, {0xF1, 0x10}, {0xF1, 0x20}, {0xF1, 0x30}}},
  };
  std::uint64_t late = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    buffer(step.startFrames, step.endQuarters, step.msAgo);
    ASSERT_TRUE(sender.poll(output));
    const std::vector<MidiMessage> sent = sender.take();
    EXPECT_EQ(sent, step.sent);
    // The first piece of a burst counts as on time, so the stall adds 3 and the last step 5, 8 in
    // all. The size test leaves out the full frame.
    if (step.sent.size() > 1 && step.sent.front().size() == 2) late += step.sent.size() - 1;
  }
  EXPECT_EQ(block.lateQuarters.load(), late);
  EXPECT_GT(sender.state.nextDue, 0u) << "the sender knows when the next piece is due";
}

TEST(MtcOutputThread, runs_under_its_name_until_stopped_then_resets_and_closes_output_before_input) {
  // Declared first so that it is destroyed last: the sink and the input handed to the thread
  // record into it.
  ConnectionLog log;
  Output output(kRate25);
  auto started = start_mtc_output_thread(std::make_unique<CaptureSink>(log), std::make_unique<LoggedInput>(log),
                                         output.timecode);
  ASSERT_TRUE(started) << started.error();
  for (int i = 0; i < 2000 && log.messages().empty(); ++i) std::this_thread::sleep_for(1ms);
  char name[16] = {};
  pthread_getname_np(started->thread.native_handle(), name, sizeof name);
  EXPECT_STREQ(name, "lumetra-mtc");  // named before its first poll
  // Leaves time for more polls of the idle output; a second send would show in the history below.
  std::this_thread::sleep_for(20ms);
  stop_mtc_output_thread(*started);
  // The order is part of the contract: the reset goes out while the output is still open, and the
  // input closes last.
  EXPECT_EQ(log.history(), (std::vector<std::string>{"send", "reset", "close output", "close input"}));
  EXPECT_EQ(log.messages(), std::vector<MidiMessage>{reference_full_frame({1, 0, 0, 0, 0})});
}

TEST(MtcOutputThread, clears_an_old_midi_fault_at_start_and_ends_by_itself_when_a_full_frame_fails) {
  ConnectionLog log;
  log.failSendsFrom = 0;
  Output output(kRate25);
  output.timecode->midiFault.store(true);
  auto started = start_mtc_output_thread(std::make_unique<CaptureSink>(log), std::make_unique<LoggedInput>(log),
                                         output.timecode);
  ASSERT_TRUE(started);
  // Joins without asking the thread to stop, so the test would hang here if the failed full frame
  // did not end its loop.
  started->thread.join();  // no stop flag needed
  EXPECT_TRUE(output.timecode->midiFault.load());
  EXPECT_EQ(log.history(), (std::vector<std::string>{"failed send", "reset", "close output", "close input"}));
}

TEST(MtcOutputThread, without_an_output_it_only_holds_the_input_until_stopped) {
  ConnectionLog log;
  Output output(kRate25);
  // A null sink is accepted: the thread then has nothing to send and just keeps the input open,
  // which is why the history stays empty until the stop.
  auto started = start_mtc_output_thread(nullptr, std::make_unique<LoggedInput>(log), output.timecode);
  ASSERT_TRUE(started);
  std::this_thread::sleep_for(12ms);
  EXPECT_TRUE(log.history().empty());
  stop_mtc_output_thread(*started);
  EXPECT_EQ(log.history(), std::vector<std::string>{"close input"});
  EXPECT_EQ(output.timecode->mtcSent.load(), 0u);
}

}  // namespace
}  // namespace lumetra::test
