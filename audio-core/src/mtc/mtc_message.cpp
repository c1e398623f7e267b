/*
 * Packs a timecode address into MIDI Time Code bytes, whole in one message or as eight nibbles,
 * frames first and low half before high.
 */
#include "mtc/mtc_message.hpp"

namespace lumetra {

MtcFullFrame mtc_full_frame(const TimecodeAddress& a) noexcept {
  // Hours must stay below 32, or they spill into the rate bits.
  return {0xF0, 0x7F, 0x7F, 0x01, 0x01, static_cast<std::uint8_t>((a.rate & 3) * 32 + a.hours),
          a.minutes, a.seconds, a.frames, 0xF7};
}

std::uint8_t mtc_quarter_nibble(const TimecodeAddress& a, std::uint8_t piece) noexcept {
  switch (piece & 7) {
    case 0: return a.frames & 0x0F;
    case 1: return a.frames >> 4;
    case 2: return a.seconds & 0x0F;
    case 3: return a.seconds >> 4;
    case 4: return a.minutes & 0x0F;
    case 5: return a.minutes >> 4;
    case 6: return a.hours & 0x0F;
    // The hours' top bit shares this nibble with the rate: hour 17 at rate 3 gives 1 | 6 = 7.
    default: return static_cast<std::uint8_t>(((a.hours >> 4) & 1) | ((a.rate & 3) << 1));
  }
}

MtcQuarterFrame mtc_quarter_frame(const TimecodeAddress& a, std::uint8_t piece) noexcept {
  return {0xF1, static_cast<std::uint8_t>((piece & 7) * 16 + mtc_quarter_nibble(a, piece))};
}

}  // namespace lumetra
