#pragma once

#include <array>
#include <cstdint>

#include "timecode/timecode_address.hpp"

namespace lumetra {

/// A full-frame SysEx message: F0 7F 7F 01 01 hr mn sc fr F7, hr = rate * 32 + hours.
using MtcFullFrame = std::array<std::uint8_t, 10>;

/// A quarter-frame message: F1 and piece * 16 + nibble.
using MtcQuarterFrame = std::array<std::uint8_t, 2>;

/// The full-frame message of an address (to all devices). Wait-free.
MtcFullFrame mtc_full_frame(const TimecodeAddress& address) noexcept;

/// The four-bit value that quarter-frame piece 0..7 carries for an address. Wait-free.
std::uint8_t mtc_quarter_nibble(const TimecodeAddress& address, std::uint8_t piece) noexcept;

/// The quarter-frame message of one piece of an address. Wait-free.
MtcQuarterFrame mtc_quarter_frame(const TimecodeAddress& address, std::uint8_t piece) noexcept;

}  // namespace lumetra
