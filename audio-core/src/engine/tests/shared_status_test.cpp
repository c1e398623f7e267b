/*
 * Checks how the shared output and timecode blocks are turned into status records. Each test
 * publishes a value, or leaves the block untouched, and reads it back with the device details or
 * the current time passed in, so no result depends on a real clock.
 */
#include <gtest/gtest.h>

#include "engine/shared_output_status.hpp"
#include "engine/shared_timecode.hpp"

namespace lumetra {
namespace {

// Times are in nanoseconds and ages in milliseconds: 150 * kMs minus 100 * kMs reads as age 50.
constexpr std::uint64_t kMs = 1'000'000;

TEST(ReadOutputStatus, ReportsNotPlayingWhileTheDeviceIsAtFault) {
  SharedOutputStatus status;
  publish_output_status(status, 7, 1234, 0.5f, true);
  OutputStatus s = read_output_status(status, "Device", 48000, 2, 256);
  EXPECT_TRUE(s.playing);
  EXPECT_EQ(s.callbacks, 1u);
  EXPECT_EQ(s.cueId, 7u);
  EXPECT_EQ(s.frame, 1234u);
  EXPECT_EQ(s.device, "Device");
  EXPECT_EQ(s.bufferFrames, 256u);
  // Nothing is published again, so the block still says playing; the reader has to hide it.
  status.fault = true;
  s = read_output_status(status, "Device", 48000, 2, std::nullopt);
  EXPECT_FALSE(s.playing);
  EXPECT_TRUE(s.fault);
  EXPECT_FALSE(s.bufferFrames);
}

TEST(ReadTimecodeInput, DerivesLockAgeAndAddressFromTheSlot) {
  struct Case {
    const char* name;
    bool publish;
    std::uint64_t frames;
    std::uint32_t rate;
    bool rolling;
    std::uint64_t timestamp;
    std::uint64_t now;
    const char* address;
    bool locked, rollingOut;
    std::uint64_t ageMs;
  };
  // An age of exactly 500 is already unlocked, and a timestamp after now gives age 0. At rate 2,
  // frame 1800 reads ;02 because drop-frame skips two labels there. The last row passes 24 hours
  // at 25 frames per second by 25 frames: the text wraps to one second, while `frames` keeps the
  // full count.
  const Case cases[] = {
      {"never received", false, 0, 0, false, 0, 1234 * kMs, "00:00:00:00", false, false, 1234},
      {"fresh and rolling", true, 90000, 1, true, 100 * kMs, 150 * kMs, "01:00:00:00", true, true, 50},
      {"stale keeps frames", true, 90000, 1, true, 100 * kMs, 700 * kMs, "01:00:00:00", false, false, 600},
      {"exactly at the timeout", true, 1800, 2, true, 100 * kMs, 600 * kMs, "00:01:00;02", false, false, 500},
      {"timestamp after now", true, 5, 3, false, 900 * kMs, 800 * kMs, "00:00:00:05", true, false, 0},
      {"wraps a day for the text", true, 2160000 + 25, 1 | 4, false, 1, 1, "00:00:01:00", true, false, 0},
  };
  for (const Case& c : cases) {
    TimecodeInputSlot slot;
    if (c.publish) publish_timecode_input(slot, c.frames, c.rate, c.rolling, c.timestamp);
    const TimecodeInputStatus s = read_timecode_input(slot, c.now, 500);
    EXPECT_EQ(s.address, c.address) << c.name;
    EXPECT_EQ(s.rate, c.rate & 3) << c.name;
    EXPECT_EQ(s.frames, c.frames) << c.name;
    EXPECT_EQ(s.messages, c.publish ? 1u : 0u) << c.name;
    EXPECT_EQ(s.locked, c.locked) << c.name;
    EXPECT_EQ(s.rolling, c.rollingOut) << c.name;
    EXPECT_EQ(s.ageMs, c.ageMs) << c.name;
  }
}

TEST(PublishTimecodeInput, StoresAZeroTimestampAsOne) {
  TimecodeInputSlot slot;
  // An untouched slot reads timestamp 0, so a publication at 0 is stored as 1 to stay distinct
  // from it.
  publish_timecode_input(slot, 10, 1, true, 0);
  EXPECT_EQ(read_timecode_slot(slot).timestamp, 1u);
}

}  // namespace
}  // namespace lumetra
