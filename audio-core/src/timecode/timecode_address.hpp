#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace lumetra {

/// One timecode label: hours:minutes:seconds:frames at a rate index.
struct TimecodeAddress {
  std::uint8_t rate = 0;
  std::uint8_t hours = 0;
  std::uint8_t minutes = 0;
  std::uint8_t seconds = 0;
  std::uint8_t frames = 0;

  friend bool operator==(const TimecodeAddress&, const TimecodeAddress&) = default;
};

/// Label of a frame count, reduced into one day first. Wait-free, never allocates.
TimecodeAddress frames_to_address(std::uint64_t count, std::uint8_t rate) noexcept;

/// Frame count of a valid address. Wait-free, never allocates.
std::uint64_t address_to_frames(const TimecodeAddress& address) noexcept;

/// "HH:MM:SS:FF" of a frame count, with ';' before the frames at 29.97 drop-frame.
std::string format_timecode_address(std::uint64_t count, std::uint8_t rate);

/// The address when it names a real label at `rate`, else the operator's error text. Never allocates on success.
std::expected<TimecodeAddress, std::string> check_smpte_address(std::uint8_t hours, std::uint8_t minutes,
                                                                std::uint8_t seconds, std::uint8_t frames,
                                                                std::uint8_t rate);

/// The label test alone (drop-frame skipped labels included), for callers that must not allocate.
bool is_valid_smpte_address(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
                            std::uint8_t rate) noexcept;

}  // namespace lumetra
