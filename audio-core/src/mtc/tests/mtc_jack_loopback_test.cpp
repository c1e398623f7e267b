// The MTC sender's output over the program's JACK MIDI ports into the MTC parser on the MIDI layer's
// input thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "jack_midi_ports.hpp"
#include "jack_rig.hpp"
#include "mtc/mtc_sender.hpp"
#include "mtc_reference.hpp"
#include "timecode/rate_table.hpp"
#include "timecode/timecode_address.hpp"

namespace lumetra::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Loopback {
  std::shared_ptr<SharedTimecode> output = std::make_shared<SharedTimecode>(Clock::now());
  std::shared_ptr<SharedTimecode> input = std::make_shared<SharedTimecode>(Clock::now());
  MidiThrough through{"lumetra-mtc-through"};
  ProgramMidiOutput* port = nullptr;
  ProgramMidiInput* monitor = nullptr;
  std::optional<StartedMtcOutput> sender;

  // The program's output port feeds its input port through a client of the test's own. The input
  // stays open in the sender thread, as an engine holds it.
  explicit Loopback(std::uint8_t rate, std::uint64_t frames) {
    publish_output_timecode(*output, {.quarters = 4 * frames, .frames = frames, .jump = 0, .rate = rate,
                                      .rolling = false});
    if (!through.running()) return;
    auto out = ProgramMidiOutput::open(through.input());
    auto in = ProgramMidiInput::open(through.output(), input);
    if (!out || !in) return;
    port = out.get();
    monitor = in.get();
    // A new connection carries data only from a later cycle on: probe until one gets through.
    constexpr std::uint8_t probe[] = {0xFE};
    const auto deadline = Clock::now() + 5s;
    while (monitor->probes() == 0) {
      if (Clock::now() > deadline) return;
      (void)out->send(probe);
      std::this_thread::sleep_for(10ms);
    }
    auto started = start_mtc_output_thread(std::move(out), std::move(in), output);
    if (started) sender.emplace(std::move(*started));
  }
  ~Loopback() {
    if (sender) stop_mtc_output_thread(*sender);
  }
  // Until nothing more has arrived for `quiet`, at most `timeout`.
  void wait_until_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    std::size_t seen = monitor->received_messages().size();
    auto changed = Clock::now();
    while (Clock::now() < deadline && Clock::now() - changed < quiet) {
      std::this_thread::sleep_for(5ms);
      const std::size_t now = monitor->received_messages().size();
      if (now != seen) changed = Clock::now();
      seen = now;
    }
  }
  bool wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (monitor->received_messages().size() < count) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

// The run's JACK server, or one of this process's own, stopped when the tests end.
class JackEnvironment final : public testing::Environment {
 public:
  void SetUp() override {
    const char* configured = std::getenv("JACK_DEFAULT_SERVER");
    if (configured != nullptr && *configured != '\0') return;
    own_.emplace();
    own_->use();
  }
  void TearDown() override { own_.reset(); }

 private:
  std::optional<JackServer> own_;
};

testing::Environment* const kJack = testing::AddGlobalTestEnvironment(new JackEnvironment);

using MtcJackLoopback = testing::Test;

TEST_F(MtcJackLoopback, a_stopped_engine_locates_the_receiver_with_one_full_frame) {
  Loopback loop(kRate2997Drop, 1800);
  ASSERT_TRUE(loop.sender);
  ASSERT_TRUE(loop.wait_for_messages(1, 5s));
  std::this_thread::sleep_for(50ms);
  const std::vector<MidiMessage> expected = {{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x40, 0x01, 0x00, 0x02, 0xF7}};
  EXPECT_EQ(loop.monitor->received_messages(), expected);
  const TimecodeInputReading slot = read_timecode_slot(loop.input->mtc);
  EXPECT_EQ(slot.frames, 1800u);
  EXPECT_EQ(slot.rate, kRate2997Drop);
  EXPECT_FALSE(slot.rolling);
  EXPECT_EQ(loop.output->mtcSent.load(), 1u);
}

TEST_F(MtcJackLoopback, rolling_timecode_arrives_in_order_and_the_parser_follows_it) {
  constexpr std::uint64_t kStart = 90000;  // 01:00:00:00 at 25 fps
  Loopback loop(kRate25, kStart);
  ASSERT_TRUE(loop.sender);
  ASSERT_TRUE(loop.wait_for_messages(1, 5s));

  // The output callback's part, played by this thread: 25 fps for 600 ms, published every millisecond.
  const auto begin = Clock::now();
  std::uint64_t quarters = 4 * kStart;
  while (Clock::now() - begin < 600ms) {
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    quarters = 4 * kStart + static_cast<std::uint64_t>(std::floor(seconds * 25 * 4));
    publish_output_timecode(*loop.output, {.quarters = quarters, .frames = quarters / 4, .jump = 0, .rate = kRate25,
                                           .rolling = true});
    const TimecodeInputReading slot = read_timecode_slot(loop.input->mtc);
    // The parsed position may lag the clip (transport, a lost piece), but never leads it.
    if (slot.rolling) {
      EXPECT_LE(slot.frames, quarters / 4 + 1);
    }
    std::this_thread::sleep_for(1ms);
  }
  loop.wait_until_quiet(100ms, 2s);

  // What the sender handed to the MIDI layer: the idle position, the start, then every piece in turn
  // (a full frame, after a sender held up for two frames, restarts at piece 0).
  const std::vector<MidiMessage> sent = loop.port->sent_messages();
  ASSERT_GE(sent.size(), 2u + 8 * 6);
  EXPECT_EQ(sent[0], reference_full_frame({1, 1, 0, 0, 0}));
  EXPECT_EQ(sent[1], reference_full_frame({1, 1, 0, 0, 0}));
  EXPECT_EQ(loop.output->mtcSent.load(), sent.size());
  int piece = 0;
  MtcMonitor monitor;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    monitor.feed(sent[i]);
    if (sent[i].size() == 10) {
      piece = 0;
      continue;
    }
    ASSERT_EQ(sent[i].size(), 2u);
    EXPECT_EQ(sent[i][1] >> 4, piece) << i;
    piece = (piece + 1) % 8;
  }
  // Each cycle carries the position read at its piece 0: about two frames after the one before (a
  // held-up sender reads a frame late, or relocates with a full frame).
  std::optional<std::uint64_t> previous;
  for (const MtcMonitor::Event& event : monitor.events) {
    if (event.fullFrame) {
      previous.reset();
      continue;
    }
    const Smpte& t = event.time;
    const std::uint64_t count = address_to_frames({kRate25, static_cast<std::uint8_t>(t.hours),
                                                   static_cast<std::uint8_t>(t.minutes),
                                                   static_cast<std::uint8_t>(t.seconds),
                                                   static_cast<std::uint8_t>(t.frames)});
    if (previous) {
      EXPECT_GE(count, *previous + 1);
      EXPECT_LE(count, *previous + 3);
    }
    previous = count;
  }

  // What arrived: the same messages in the same order. A server without real-time scheduling can
  // drop a cycle's events when the machine is loaded, so a few may be missing.
  const std::vector<MidiMessage> received = loop.monitor->received_messages();
  std::size_t at = 0;
  for (const MidiMessage& m : received) {
    while (at < sent.size() && sent[at] != m) ++at;
    ASSERT_LT(at, sent.size()) << "a message arrived that was not sent, or out of order";
    ++at;
  }
  EXPECT_GE(received.size() * 4, sent.size() * 3);
  MtcMonitor arrived;
  for (const MidiMessage& m : received) arrived.feed(m);
  const TimecodeInputReading slot = read_timecode_slot(loop.input->mtc);
  // A sender held up at the very end relocates with a full frame, which reads as stopped.
  ASSERT_FALSE(arrived.events.empty());
  if (!arrived.events.back().fullFrame) {
    EXPECT_TRUE(slot.rolling);
  }
  EXPECT_EQ(slot.rate, kRate25);
  EXPECT_GE(slot.frames + 6, quarters / 4);  // within three cycles of where the clip stopped
  // Every full frame and complete cycle that arrived was published (a loss breaks a cycle).
  if (received.size() == sent.size()) {
    EXPECT_EQ(slot.messages, arrived.events.size());
  }
  EXPECT_GE(slot.messages, arrived.events.size() / 2);
  EXPECT_FALSE(loop.output->midiFault.load());
}

}  // namespace
}  // namespace lumetra::test

namespace lumetra::test {
namespace {

// The MTC thread sends All Notes Off on every channel and closes the output at once: those messages
// must still leave before the port goes, and a port that is not there is named as such.
TEST(MidiPortsOnJack, WhatIsSentJustBeforeTheOutputClosesArrivesAndAMissingPortIsInvalid) {
  MidiThrough through("lumetra-mtc-through");
  ASSERT_TRUE(through.running());
  auto timecode = std::make_shared<SharedTimecode>(Clock::now());
  auto out = ProgramMidiOutput::open(through.input());
  auto in = ProgramMidiInput::open(through.output(), timecode);
  ASSERT_TRUE(out && in);
  constexpr std::uint8_t probe[] = {0xFE};
  const auto deadline = Clock::now() + 5s;
  while (in->probes() == 0 && Clock::now() < deadline) {
    ASSERT_TRUE(out->send(probe));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(in->probes(), 0);
  std::vector<MidiMessage> sent;
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    sent.push_back({static_cast<std::uint8_t>(0xB0 | channel), 123, 0});
    ASSERT_TRUE(out->send(sent.back()));
  }
  out->close();
  std::this_thread::sleep_for(100ms);
  in->close();
  EXPECT_EQ(in->received_messages(), sent);
  EXPECT_FALSE(out->send(probe));

  auto missing = open_midi_output(through.output());  // an output port, not a destination
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid port");
  auto gone = open_midi_input("lumetra-mtc-nowhere:out", [](double, std::span<const std::uint8_t>) {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "invalid port");
}

// Writes the messages it is given into one cycle of its port "out", each at its own frame of the cycle.
class MidiAtPlaces {
 public:
  MidiAtPlaces() : client_("lumetra-mtc-places") {
    out_ = client_.port("out", JackPortIsOutput);
    client_.activate(out_ != nullptr, &MidiAtPlaces::process, this);
  }
  bool running() const { return client_.running(); }
  std::string output() const { return jack_port_name(out_); }
  jack_nframes_t cycle_frames() const { return jack_get_buffer_size(client_.get()); }
  double sample_rate() const { return jack_get_sample_rate(client_.get()); }
  /// The next cycle carries `messages`, message i at frame `frames[i]`.
  void send_in_one_cycle(std::vector<MidiMessage> messages, std::vector<jack_nframes_t> frames) {
    std::lock_guard lock(mutex_);
    messages_ = std::move(messages);
    frames_ = std::move(frames);
    due_ = true;
  }

 private:
  static int process(jack_nframes_t frames, void* data) {
    auto& self = *static_cast<MidiAtPlaces*>(data);
    void* out = jack_port_get_buffer(self.out_, frames);
    jack_midi_clear_buffer(out);
    std::unique_lock lock(self.mutex_, std::try_to_lock);
    if (!lock || !self.due_) return 0;
    for (std::size_t i = 0; i < self.messages_.size(); ++i) {
      jack_midi_event_write(out, self.frames_[i], self.messages_[i].data(), self.messages_[i].size());
    }
    self.due_ = false;
    return 0;
  }

  jack_port_t* out_ = nullptr;
  std::mutex mutex_;
  std::vector<MidiMessage> messages_;
  std::vector<jack_nframes_t> frames_;
  bool due_ = false;
  OwnMidiClient client_;  // last, so it is closed before what its process callback reads goes
};

// JACK hands on a cycle's messages together at its start; each comes with the time it arrived, its
// place in the cycle, so that MTC is stamped when it arrived and not up to a cycle early.
TEST(MidiPortsOnJack, EachMessageOfACycleComesWithItsPlaceInTheCycle) {
  MidiAtPlaces source;
  ASSERT_TRUE(source.running());
  std::mutex mutex;
  std::vector<std::pair<double, MidiMessage>> received;
  auto in = open_midi_input(source.output(), [&](double later, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex);
    received.emplace_back(later, MidiMessage(bytes.begin(), bytes.end()));
  });
  ASSERT_TRUE(in) << in.error();
  const jack_nframes_t cycle = source.cycle_frames();
  const std::vector<jack_nframes_t> places = {0, cycle / 3, cycle - 1};
  const std::vector<MidiMessage> messages = {{0xF1, 0x00}, reference_full_frame({1, 1, 0, 0, 0}), {0xF1, 0x10}};
  const auto deadline = Clock::now() + 5s;
  auto count = [&] {
    std::lock_guard lock(mutex);
    return received.size();
  };
  // The connection is made after the port is open; repeat until a cycle gets through whole.
  while (count() < messages.size() && Clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      received.clear();
    }
    source.send_in_one_cycle(messages, places);
    std::this_thread::sleep_for(100ms);
  }
  (*in)->close();
  ASSERT_EQ(received.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(received[i].second, messages[i]);
    EXPECT_NEAR(received[i].first, places[i] / source.sample_rate(), 1e-9);
  }
}

}  // namespace
}  // namespace lumetra::test
