/*
 * Converts between running frame counts and hour, minute, second and frame labels, and tests
 * whether a label exists. Drop-frame is handled by adding the skipped labels to a count before
 * splitting it, and by subtracting them again on the way back. The conversions keep the two low
 * bits of the rate, while the validity test refuses an unknown rate.
 */
#include "timecode/timecode_address.hpp"

#include <cstdio>

#include "timecode/rate_table.hpp"

namespace lumetra {

namespace {

// 29.97 drop-frame skips labels 0 and 1 of every minute except each tenth: 17982 frames per ten minutes.
constexpr std::uint64_t kDropFramesPerTenMinutes = 17982;
// A minute that skips two labels has 1800 - 2 = 1798 frames; with one full minute, 1800 + 9 * 1798
// = 17982.
constexpr std::uint64_t kDropFramesPerMinute = 1798;

}  // namespace

TimecodeAddress frames_to_address(std::uint64_t count, std::uint8_t rate) noexcept {
  rate &= 3;
  std::uint64_t n = count % rate_frames_per_day(rate);
  if (rate == kRate2997Drop) {
    const std::uint64_t blocks = n / kDropFramesPerTenMinutes;
    const std::uint64_t rest = n % kDropFramesPerTenMinutes;
    // A full ten-minute block skips 18 labels. Within a block, rest 1799 adds nothing, while rest
    // 1800 adds 2, giving 1802, or 00:01:00;02. The test for rest < 2 keeps the unsigned
    // subtraction from wrapping.
    n += 18 * blocks + (rest < 2 ? 0 : 2 * ((rest - 2) / kDropFramesPerMinute));
  }
  const std::uint64_t f = rate_nominal_fps(rate);
  return TimecodeAddress{
      .rate = rate,
      .hours = static_cast<std::uint8_t>(n / (f * 3600)),
      .minutes = static_cast<std::uint8_t>((n / (f * 60)) % 60),
      .seconds = static_cast<std::uint8_t>((n / f) % 60),
      .frames = static_cast<std::uint8_t>(n % f),
  };
}

std::uint64_t address_to_frames(const TimecodeAddress& address) noexcept {
  const std::uint64_t total_minutes = std::uint64_t{address.hours} * 60 + address.minutes;
  const std::uint64_t seconds = total_minutes * 60 + address.seconds;
  const std::uint8_t rate = address.rate & 3;
  if (rate != kRate2997Drop) return seconds * rate_nominal_fps(rate) + address.frames;
  // Two labels are taken off for each minute begun, except every tenth: 00:10:00;00 gives 18000 -
  // 2 * (10 - 1) = 17982.
  return 30 * seconds + address.frames - 2 * (total_minutes - total_minutes / 10);
}

std::string format_timecode_address(std::uint64_t count, std::uint8_t rate) {
  const TimecodeAddress a = frames_to_address(count, rate);
  // The text takes 11 characters and a terminator, since every field has two digits.
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", unsigned{a.hours}, unsigned{a.minutes}, unsigned{a.seconds},
                a.rate == kRate2997Drop ? ';' : ':', unsigned{a.frames});
  return text;
}

bool is_valid_smpte_address(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
                            std::uint8_t rate) noexcept {
  if (seconds > 59 || hours > 23 || minutes > 59) return false;
  switch (rate) {
    case kRate24:
      return frames < 24;
    case kRate25:
      return frames < 25;
    case kRate30:
      return frames < 30;
    case kRate2997Drop:
      // Labels 0 and 1 are missing only in second 0 of a minute not divisible by ten.
      return frames <= 29 && !(frames <= 1 && seconds == 0 && minutes % 10 != 0);
    default:
      return false;
  }
}

std::expected<TimecodeAddress, std::string> check_smpte_address(std::uint8_t hours, std::uint8_t minutes,
                                                                std::uint8_t seconds, std::uint8_t frames,
                                                                std::uint8_t rate) {
  if (!is_valid_smpte_address(hours, minutes, seconds, frames, rate)) {
    return std::unexpected("Invalid SMPTE timecode address (including drop-frame skipped labels)");
  }
  return TimecodeAddress{rate, hours, minutes, seconds, frames};
}

}  // namespace lumetra
