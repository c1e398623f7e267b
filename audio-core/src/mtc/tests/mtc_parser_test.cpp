// The MTC parser fed by a reference sender written from the MIDI standard.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mtc/mtc_assembler.hpp"
#include "mtc_reference.hpp"
#include "timecode/rate_table.hpp"
#include "timecode/timecode_address.hpp"

namespace lumetra::test {
namespace {

// Feeds raw MIDI messages to an MtcAssembler and checks what it leaves in the shared timecode
// slot: position in frames, rate code, rolling flag, message count and timestamp. A message goes
// from feed() through on_mtc_input into the assembler, which publishes to the same SharedTimecode
// that slot() reads back. The message count is how the tests tell a publication from silence. The
// assembler keeps a partial quarter-frame cycle between feeds, so the order of messages matters
// and a case that must start clean builds its own Parser.
struct Parser {
  std::shared_ptr<SharedTimecode> timecode = std::make_shared<SharedTimecode>(std::chrono::steady_clock::now());
  MtcAssembler assembler{.timecode = timecode};
  // The delay is in seconds: 0.004 moves the stamp on by 4,000,000 ns.
  void feed(const MidiMessage& m, double later = 0.0) { on_mtc_input(assembler, later, m); }
  void feed(const std::vector<MidiMessage>& ms) {
    for (const MidiMessage& m : ms) feed(m);
  }
  TimecodeInputReading slot() const { return read_timecode_slot(timecode->mtc); }
};

TEST(MtcParser, full_frames_locate_without_rolling) {
  struct Case {
    const char* name;
    MidiMessage message;
    std::uint64_t frames;
    std::uint32_t rate;
  };
  // Drop-frame skips labels 00 and 01 in every minute not divisible by ten, so 00:01:00;02 is 1802
  // - 2 = 1800 and 00:10:00;00 is 18000 - 9 * 2 = 17982. The last 24 fps frame of a day is 86400 *
  // 24 - 1 = 2073599.
  const Case cases[] = {
      {"01:00:00:00 at 25 fps", reference_full_frame({1, 1, 0, 0, 0}), 90000, kRate25},
      {"device 10 like all-call", reference_full_frame({1, 1, 0, 0, 0}, 0x10), 90000, kRate25},
      {"23:59:59:23 at 24 fps", reference_full_frame({0, 23, 59, 59, 23}), 2073599, kRate24},
      {"00:01:00;02 drop-frame", reference_full_frame({2, 0, 1, 0, 2}), 1800, kRate2997Drop},
      {"00:10:00;00 drop-frame", reference_full_frame({2, 0, 10, 0, 0}), 17982, kRate2997Drop},
      {"12:34:56:29 at 30 fps", reference_full_frame({3, 12, 34, 56, 29}), (12 * 3600 + 34 * 60 + 56) * 30 + 29,
       kRate30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parser p;
    p.feed(c.message);
    const TimecodeInputReading slot = p.slot();
    EXPECT_EQ(slot.messages, 1u);
    EXPECT_EQ(slot.frames, c.frames);
    EXPECT_EQ(slot.rate, c.rate);
    EXPECT_FALSE(slot.rolling);
    EXPECT_GE(slot.timestamp, 1u);
  }
}

// On JACK a message arrives later than the call that hands it on, by its place in the cycle.
TEST(MtcParser, a_message_is_stamped_when_it_arrived) {
  static std::uint64_t now = 0;
  struct Case {
    const char* name;
    double later;
    // In nanoseconds: 5,000,000 for the call plus 0.004 s gives 9,000,000. A negative delay counts
    // as none, so -0.5 leaves the call's own time.
    std::uint64_t stamp;
  } cases[] = {{"handed on as it arrived", 0.0, 5'000'000},
               {"4 ms into the cycle", 0.004, 9'000'000},
               {"no earlier than the call", -0.5, 5'000'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parser p;
    now = 5'000'000;
    p.assembler.clock = [](const SharedTimecode&) noexcept { return now; };
    p.feed(reference_full_frame({1, 1, 0, 0, 0}), c.later);
    EXPECT_EQ(p.slot().timestamp, c.stamp);
    const auto cycle = reference_quarter_cycle({1, 1, 0, 0, 0});
    // The first seven pieces arrive with no delay and the last with c.later, so the expected stamp
    // shows that a cycle takes the time of the piece that completes it.
    p.feed(std::vector<MidiMessage>(cycle.begin(), cycle.end() - 1));
    p.feed(cycle.back(), c.later);
    EXPECT_TRUE(p.slot().rolling);
    EXPECT_EQ(p.slot().timestamp, c.stamp);
  }
}

TEST(MtcParser, malformed_or_impossible_messages_are_ignored) {
  auto edited = [](MidiMessage m, std::size_t at, std::uint8_t value) {
    m[at] = value;
    return m;
  };
  const MidiMessage good = reference_full_frame({1, 1, 0, 0, 0});
  MidiMessage longer = good;
  longer.insert(longer.end() - 1, 0x00);
  // The edited cases change one byte of a valid message, so a parser that skipped that single
  // check would publish and fail. Offset 1 is the real-time id, 2 the device, 3 and 4 the sub-ids,
  // 7 the seconds and 9 the terminator.
  const std::pair<const char*, MidiMessage> cases[] = {
      {"skipped drop-frame label 00:01:00;00", reference_full_frame({2, 0, 1, 0, 0})},
      {"skipped drop-frame label 00:01:00;01", reference_full_frame({2, 0, 1, 0, 1})},
      {"hours 24", reference_full_frame({1, 24, 0, 0, 0})},
      {"frame 25 at 25 fps", reference_full_frame({1, 0, 0, 0, 25})},
      {"frame 24 at 24 fps", reference_full_frame({0, 0, 0, 0, 24})},
      {"minutes 60", reference_full_frame({3, 0, 60, 0, 0})},
      {"not real time universal", edited(good, 1, 0x7E)},
      {"device 0x80", edited(good, 2, 0x80)},
      {"sub-id 2", edited(good, 3, 0x02)},
      {"user bits message", edited(good, 4, 0x02)},
      {"data byte 0x80", edited(good, 7, 0x80)},
      {"no end of exclusive", edited(good, 9, 0x00)},
      {"eleven bytes", longer},
      {"nine bytes", MidiMessage(good.begin(), good.end() - 1)},
      {"quarter frame data 0x80", {0xF1, 0x80}},
      {"song position", {0xF2, 0x00}},
      {"three-byte quarter frame", {0xF1, 0x00, 0x00}},
      {"empty", {}},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    Parser p;
    p.feed(message);
    EXPECT_EQ(p.slot().messages, 0u);
    EXPECT_EQ(p.slot().timestamp, 0u);
  }
}

TEST(MtcParser, a_forward_cycle_publishes_two_frames_on_and_rolling) {
  Parser p;
  const std::vector<MidiMessage> cycle = reference_quarter_cycle({1, 1, 0, 0, 0});
  // Pins the reference to literal bytes first: hour 1 has low nibble 1, giving 0x61, and piece 7
  // holds hour bit 4 (0) plus rate code 1 shifted left once, giving 0x72.
  ASSERT_EQ(cycle[6], (MidiMessage{0xF1, 0x61}));
  ASSERT_EQ(cycle[7], (MidiMessage{0xF1, 0x72}));
  p.feed(std::vector<MidiMessage>(cycle.begin(), cycle.end() - 1));
  EXPECT_EQ(p.slot().messages, 0u);
  p.feed(cycle.back());
  EXPECT_EQ(p.slot().messages, 1u);
  EXPECT_EQ(p.slot().frames, 90002u);
  EXPECT_EQ(p.slot().rate, kRate25);
  EXPECT_TRUE(p.slot().rolling);
}

TEST(MtcParser, a_backward_cycle_publishes_two_frames_back_and_not_rolling) {
  struct Case {
    Smpte time;
    std::uint64_t frames;
  };
  // Two frames are subtracted modulo the day: 90000 - 2 = 89998, 0 - 2 in a 2,160,000-frame day
  // gives 2159998, and 1 - 2 in a 2,073,600-frame day gives 2073599.
  const Case cases[] = {
      {{1, 1, 0, 0, 0}, 89998},
      {{1, 0, 0, 0, 0}, 2159998},  // wraps back over midnight
      {{0, 0, 0, 0, 1}, 2073599},
  };
  for (const Case& c : cases) {
    Parser p;
    p.feed(reference_quarter_cycle(c.time, true));
    EXPECT_EQ(p.slot().messages, 1u);
    EXPECT_EQ(p.slot().frames, c.frames);
    EXPECT_FALSE(p.slot().rolling);
  }
}

TEST(MtcParser, a_running_stream_publishes_at_every_piece_seven_with_its_rate_bits) {
  struct Case {
    Smpte time;
    std::uint8_t rate;
  };
  const Case cases[] = {
      {{0, 10, 20, 30, 22}, kRate24},
      {{1, 17, 59, 58, 23}, kRate25},
      {{2, 0, 0, 59, 28}, kRate2997Drop},  // the run crosses into 00:01:00;02
      {{3, 23, 59, 59, 26}, kRate30},      // and over midnight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rate_name(c.rate));
    Parser p;
    const TimecodeAddress start{c.rate, static_cast<std::uint8_t>(c.time.hours),
                                static_cast<std::uint8_t>(c.time.minutes), static_cast<std::uint8_t>(c.time.seconds),
                                static_cast<std::uint8_t>(c.time.frames)};
    const std::uint64_t first = address_to_frames(start);
    // One parser reads five cycles in a row, two frames apart. In the 30 fps case first is
    // 2591996, so n = 1 publishes 0 and n = 2 passes 2592000 to frames_to_address, which has to
    // wrap it to 00:00:00:00 for the expected values to hold.
    for (std::uint64_t n = 0; n < 5; ++n) {
      const TimecodeAddress a = frames_to_address(first + 2 * n, c.rate);
      p.feed(reference_quarter_cycle({c.rate, a.hours, a.minutes, a.seconds, a.frames}));
      const TimecodeInputReading slot = p.slot();
      EXPECT_EQ(slot.messages, n + 1);
      EXPECT_EQ(slot.frames, (first + 2 * n + 2) % rate_frames_per_day(c.rate));
      EXPECT_EQ(slot.rate, c.rate);
      EXPECT_TRUE(slot.rolling);
    }
  }
}

TEST(MtcParser, a_joined_or_broken_cycle_waits_for_piece_zero_or_seven) {
  const std::vector<MidiMessage> cycle = reference_quarter_cycle({1, 1, 0, 0, 0});
  {
    SCOPED_TRACE("pieces 3, 4, 5 first are ignored; piece 0 then starts a cycle");
    Parser p;
    p.feed({cycle[3], cycle[4], cycle[5]});
    EXPECT_FALSE(p.assembler.hasPrevious);
    p.feed(cycle);
    EXPECT_EQ(p.slot().messages, 1u);
    EXPECT_EQ(p.slot().frames, 90002u);
  }
  {
    SCOPED_TRACE("pieces 0, 1, 2, 1: the reversal resets and the 1 is ignored");
    Parser p;
    p.feed({cycle[0], cycle[1], cycle[2], cycle[1]});
    EXPECT_FALSE(p.assembler.hasPrevious);
    EXPECT_EQ(p.assembler.count, 0);
    EXPECT_EQ(p.assembler.direction, 0);
  }
  {
    SCOPED_TRACE("a dropped quarter frame discards the cycle");
    Parser p;
    std::vector<MidiMessage> broken = cycle;
    // Sends 0, 1, 2, 4, 5, 6, 7: the step from 2 to 4 breaks the run, and 4, 5 and 6 cannot start
    // a new one.
    broken.erase(broken.begin() + 3);
    p.feed(broken);
    EXPECT_EQ(p.slot().messages, 0u);
    // The stream rejoins at the broken cycle's piece 7; the next cycle completes at its own piece 7.
    const std::vector<MidiMessage> next = reference_quarter_cycle({1, 1, 0, 0, 2});
    // The leftover 7 followed by 0 to 6 is eight pieces in sequence, but they mix two addresses,
    // so a count of eight must not be enough to publish at piece 6.
    p.feed(std::vector<MidiMessage>(next.begin(), next.end() - 1));
    EXPECT_EQ(p.slot().messages, 0u);
    p.feed(next.back());
    EXPECT_EQ(p.slot().messages, 1u);
    EXPECT_EQ(p.slot().frames, 90004u);
    EXPECT_TRUE(p.slot().rolling);
  }
}

TEST(MtcParser, a_stream_joined_at_any_piece_is_read_with_the_same_lead) {
  // Cycle c carries 01:00:00:00 + 2c; its piece i arrives a quarter frame i after the cycle's frame.
  // Read at the piece that completes a cycle, the published position leads the sender by the same
  // amount whichever piece the receiver heard first: a quarter frame, as the last piece arrives
  // 1.75 frames into the two frames a cycle spans.
  constexpr std::uint64_t kFirst = 90000;
  for (int join = 0; join < 8; ++join) {
    SCOPED_TRACE("joined at piece " + std::to_string(join));
    Parser p;
    std::vector<double> leads;
    for (int quarter = join; quarter < 8 * 4; ++quarter) {
      const int cycle = quarter / 8;
      const int piece = quarter % 8;
      const TimecodeAddress a = frames_to_address(kFirst + 2 * cycle, kRate25);
      const std::uint64_t before = p.slot().messages;
      p.feed(reference_quarter_frame({kRate25, a.hours, a.minutes, a.seconds, a.frames}, piece));
      if (p.slot().messages == before) continue;
      const double sender = static_cast<double>(kFirst + 2 * cycle) + piece / 4.0;
      leads.push_back(static_cast<double>(p.slot().frames) - sender);
    }
    // Joining at piece 0 gives four publications in the 32 quarter frames, joining later gives
    // three. The check also keeps the loop below from passing on an empty list.
    ASSERT_GE(leads.size(), 3u);
    for (double lead : leads) EXPECT_DOUBLE_EQ(lead, 0.25);
  }
}

TEST(MtcParser, impossible_quarter_frame_addresses_are_refused) {
  // These values fit the bits the pieces carry (25 is 0x19, 60 is 0x3C), so the nibbles look
  // normal and it takes a check of the assembled address to refuse them.
  const Smpte cases[] = {
      {2, 0, 1, 0, 0},   // skipped drop-frame label
      {1, 0, 0, 0, 25},  // frame 25 at 25 fps
      {1, 24, 0, 0, 0},  // hours 24
      {1, 0, 60, 0, 0},  // minutes 60
      {1, 0, 0, 60, 0},  // seconds 60
  };
  for (const Smpte& time : cases) {
    Parser p;
    p.feed(reference_quarter_cycle(time));
    EXPECT_EQ(p.slot().messages, 0u);
    EXPECT_FALSE(p.assembler.hasPrevious);  // the cycle was consumed
  }
  // Nibbles out of their ranges: frames high 2, seconds high 4.
  Parser p;
  std::vector<MidiMessage> cycle = reference_quarter_cycle({1, 0, 0, 0, 0});
  // Masking the extra bits away would turn either cycle into a valid 00:00:00:00 and publish it,
  // so the parser must reject them rather than trim them.
  cycle[1] = {0xF1, 0x12};
  p.feed(cycle);
  cycle = reference_quarter_cycle({1, 0, 0, 0, 0});
  cycle[3] = {0xF1, 0x34};
  p.feed(cycle);
  EXPECT_EQ(p.slot().messages, 0u);
}

TEST(MtcParser, a_full_frame_leaves_the_cycle_in_progress_alone) {
  Parser p;
  const std::vector<MidiMessage> cycle = reference_quarter_cycle({1, 1, 0, 0, 0});
  // Half a cycle is pending when the full frame for 02:00:00:00 (7200 * 25 = 180000) arrives; the
  // last four pieces must then complete it as if nothing had come between.
  p.feed({cycle[0], cycle[1], cycle[2], cycle[3]});
  p.feed(reference_full_frame({1, 2, 0, 0, 0}));
  EXPECT_EQ(p.slot().frames, 180000u);
  p.feed({cycle[4], cycle[5], cycle[6], cycle[7]});
  EXPECT_EQ(p.slot().messages, 2u);
  EXPECT_EQ(p.slot().frames, 90002u);
}

TEST(MtcParser, random_bytes_only_ever_publish_real_addresses) {
  std::mt19937 random(20261218);
  Parser p;
  const std::uint8_t likely[] = {0xF0, 0xF1, 0x7F, 0x01, 0xF7, 0x00, 0x20, 0x40, 0x60, 0x72};
  std::uint64_t published = 0;
  for (int i = 0; i < 200000; ++i) {
    // Lengths are 2, 6 or 10: the two lengths MTC messages have, and one that must be refused.
    MidiMessage m(random() % 12 == 0 ? 10 : 2 + random() % 3 * 4);
    for (std::uint8_t& byte : m) byte = random() % 2 ? likely[random() % std::size(likely)] : random() % 256;
    // Half of the ten-byte messages get a valid full-frame envelope around random time bytes,
    // since purely random bytes would hardly ever pass the header checks.
    if (m.size() == 10 && random() % 2) m = {0xF0, 0x7F, 0x7F, 0x01, 0x01, m[5], m[6], m[7], m[8], 0xF7};
    if (m.size() == 2 && random() % 2) m[0] = 0xF1;
    p.feed(m);
    const TimecodeInputReading slot = p.slot();
    if (slot.messages == published) continue;
    published = slot.messages;
    // Checked before the narrowing cast below, where a rate of 256 would turn into 0 and pass.
    ASSERT_LE(slot.rate, 3u);
    ASSERT_LT(slot.frames, rate_frames_per_day(static_cast<std::uint8_t>(slot.rate)));
  }
  EXPECT_GT(published, 100u);  // the mix does reach both kinds of publication
}

}  // namespace
}  // namespace lumetra::test
