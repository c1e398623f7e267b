// A writer thread hammers each sequence-counted block while readers take snapshots. Every
// publication satisfies an invariant across its fields, so a torn snapshot shows as a broken one;
// ThreadSanitizer reports any data race.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/shared_output_status.hpp"
#include "engine/shared_timecode.hpp"

namespace lumetra {
namespace {

// Counting starts at 1, so no publication carries a zero cue or frame number; zeros can only come
// from a block that has not been written yet.
constexpr std::uint64_t kPublications = 50000;
constexpr int kReaders = 3;

// Runs `write(k)` for k = 1..kPublications on one thread and `check()` on kReaders threads until the
// writer is done; returns the number of snapshots checked.
template <class Write, class Check>
std::uint64_t hammer(Write write, Check check) {
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      std::uint64_t local = 0;
      // The acquire load pairs with the writer's release store. A reader scheduled only after the
      // writer has finished makes no check at all.
      while (!done.load(std::memory_order_acquire)) {
        check();
        ++local;
      }
      // Each reader counts in a local and adds it once on leaving, so the readers share no counter
      // inside the hammering loop.
      reads += local;
    });
  }
  std::thread writer([&] {
    for (std::uint64_t k = 1; k <= kPublications; ++k) write(k);
    done.store(true, std::memory_order_release);
  });
  // The writer is joined first because it sets `done`, without which the readers would never leave
  // their loops. All threads capture locals by reference, so they must end before the return.
  writer.join();
  for (auto& t : readers) t.join();
  return reads.load();
}

TEST(SequenceCounter, OutputStatusSnapshotsAreNeverTorn) {
  SharedOutputStatus status;
  const auto reads = hammer(
      [&](std::uint64_t k) { publish_output_status(status, k, 2 * k, static_cast<float>(k % 1000), k % 2 == 1); },
      [&] {
        // k = 1501 publishes frame 3002, peak 501 and playing true. A failed ASSERT returns from
        // this lambda only; the reader loop carries on.
        const OutputStatusSnapshot s = read_output_snapshot(status);
        ASSERT_EQ(s.frame, 2 * s.cueId);
        // The callback count is not passed in. It equals the cue only because one thread publishes
        // k in steps of one.
        ASSERT_EQ(s.callbacks, s.cueId) << "callbacks rise once per publication";
        ASSERT_EQ(s.playing, s.cueId % 2 == 1);
        ASSERT_EQ(s.peak, static_cast<float>(s.cueId % 1000));
      });
  // With no reads the assertions above would have held without testing anything.
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(read_output_snapshot(status).callbacks, kPublications);
}

TEST(SequenceCounter, TimecodeInputSlotReadingsAreNeverTorn) {
  TimecodeInputSlot slot;
  hammer(
      [&](std::uint64_t k) { publish_timecode_input(slot, k, static_cast<std::uint32_t>(k % 4), k % 3 == 0, 10 * k); },
      [&] {
        const TimecodeInputReading r = read_timecode_slot(slot);
        // A reading taken before the first publication. Published timestamps start at 10, so 0
        // cannot come from the writer.
        if (r.messages == 0) {
          ASSERT_EQ(r.timestamp, 0u);
          return;
        }
        ASSERT_EQ(r.messages, r.frames);
        ASSERT_EQ(r.timestamp, 10 * r.frames);
        ASSERT_EQ(r.rate, r.frames % 4);
        ASSERT_EQ(r.rolling, r.frames % 3 == 0);
      });
}

TEST(SequenceCounter, OutputTimecodeReadingsAreNeverTorn) {
  SharedTimecode timecode(std::chrono::steady_clock::now());
  hammer(
      [&](std::uint64_t k) {
        // k = 9 gives quarters 37, jump 1, rate 1 and rolling true. An all-zero reading satisfies
        // the same equations, so the check needs no case for it.
        publish_output_timecode(timecode, OutputTimecode{.quarters = 4 * k + k % 4,
                                                         .frames = k,
                                                         .jump = k / 7,
                                                         .rate = static_cast<std::uint32_t>(k % 4),
                                                         .rolling = k % 2 == 1});
      },
      [&] {
        const OutputTimecode t = read_output_timecode(timecode);
        ASSERT_EQ(t.quarters, 4 * t.frames + t.frames % 4);
        ASSERT_EQ(t.jump, t.frames / 7);
        ASSERT_EQ(t.rate, t.frames % 4);
        ASSERT_EQ(t.rolling, t.frames % 2 == 1);
      });
}

TEST(SequenceCounter, StatusRecordsReadWhileWrittenStayConsistent) {
  // The record builders on top of the snapshots, under the same hammering.
  SharedOutputStatus status;
  TimecodeInputSlot slot;
  hammer(
      [&](std::uint64_t k) {
        publish_output_status(status, k, 2 * k, 0.5f, true);
        publish_timecode_input(slot, k % 90000, 1, true, k);
        // The fault is raised outside the publication, halfway through, so readers meet both
        // states. `playing` is published as true throughout; a false one beside a fault comes from
        // the record builder.
        if (k == kPublications / 2) status.fault.store(true);
      },
      [&] {
        const OutputStatus s = read_output_status(status, "dev", 48000, 2, std::nullopt);
        ASSERT_EQ(s.frame, 2 * s.cueId);
        if (s.fault) {
          ASSERT_FALSE(s.playing);
        }
        const TimecodeInputStatus t = read_timecode_input(slot, kPublications, 500);
        ASSERT_EQ(t.address.size(), 11u);
      });
}

}  // namespace
}  // namespace lumetra
