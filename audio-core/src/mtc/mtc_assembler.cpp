#include "mtc/mtc_assembler.hpp"

#include <algorithm>

#include "timecode/rate_table.hpp"
#include "timecode/timecode_address.hpp"

namespace lumetra {

namespace {

void publish(MtcAssembler& a, std::uint64_t frames, std::uint8_t rate, bool rolling, std::uint64_t laterNs) noexcept {
  SharedTimecode& timecode = *a.timecode;
  publish_timecode_input(timecode.mtc, frames, rate, rolling, a.clock(timecode) + laterNs);
}

void reset(MtcAssembler& a) noexcept {
  a.count = 0;
  a.direction = 0;
  a.hasPrevious = false;
}

void parse_full_frame(MtcAssembler& a, std::span<const std::uint8_t> m, std::uint64_t laterNs) noexcept {
  if (m[0] != 0xF0 || m[1] != 0x7F || m[3] != 0x01 || m[4] != 0x01 || m[9] != 0xF7) return;
  for (std::size_t i : {2, 5, 6, 7, 8}) {
    if (m[i] >= 0x80) return;
  }
  const std::uint8_t rate = m[5] / 32;
  const std::uint8_t hours = m[5] % 32;
  if (!is_valid_smpte_address(hours, m[6], m[7], m[8], rate)) return;
  publish(a, address_to_frames({rate, hours, m[6], m[7], m[8]}), rate, false, laterNs);
}

// The eight pieces of a finished cycle, checked and published two frames on in the running direction.
void complete_cycle(MtcAssembler& a, std::uint64_t laterNs) noexcept {
  const std::array<std::uint8_t, 8> n = a.nibbles;
  const std::int8_t direction = a.direction;
  reset(a);
  if (n[1] > 1 || n[3] > 3 || n[5] > 3 || n[7] > 7) return;
  const unsigned seconds = n[2] + 16u * n[3];
  const unsigned minutes = n[4] + 16u * n[5];
  const unsigned hours = n[6] + 16u * (n[7] % 2);
  const unsigned frames = n[0] + 16u * n[1];
  const std::uint8_t rate = n[7] / 2;
  if (seconds > 59 || minutes > 59 || hours > 23) return;
  const TimecodeAddress address{rate, static_cast<std::uint8_t>(hours), static_cast<std::uint8_t>(minutes),
                                static_cast<std::uint8_t>(seconds), static_cast<std::uint8_t>(frames)};
  if (!is_valid_smpte_address(address.hours, address.minutes, address.seconds, address.frames, rate)) return;

  const std::int64_t day = rate_frames_per_day(rate);
  std::int64_t count = static_cast<std::int64_t>(address_to_frames(address)) + 2 * direction;
  if (count < 0) count += day;
  if (count >= day) count -= day;
  publish(a, static_cast<std::uint64_t>(count), rate, direction == 1, laterNs);
}

void parse_quarter_frame(MtcAssembler& a, std::uint8_t data, std::uint64_t laterNs) noexcept {
  const std::uint8_t piece = data / 16;
  const std::uint8_t value = data % 16;
  bool continues = false;
  if (a.hasPrevious) {
    std::int8_t step = 0;
    if (piece == (a.lastPiece + 1) % 8) step = 1;
    else if (piece == (a.lastPiece + 7) % 8) step = -1;
    if (step != 0 && (a.direction == 0 || a.direction == step)) {
      // A cycle runs from piece 0 up to 7, or from 7 down to 0. When the second piece shows that the
      // first one ended the previous cycle (7 then 0, or 0 then 7), the cycle starts here instead,
      // so a stream joined mid-cycle completes on its last piece like one joined at its start.
      if (a.direction == 0 && a.lastPiece == (step == 1 ? 7 : 0)) a.count = 0;
      a.direction = step;
      continues = true;
    } else {
      reset(a);  // out of sequence, or the direction reversed
    }
  }
  if (!continues && piece != 0 && piece != 7) return;  // a cycle starts only at either end
  a.nibbles[piece] = value;
  a.hasPrevious = true;
  a.lastPiece = piece;
  a.count += 1;
  if (a.count == 8) complete_cycle(a, laterNs);
}

}  // namespace

void on_mtc_input(MtcAssembler& assembler, double later, std::span<const std::uint8_t> message) noexcept {
  // A second at most: anything further is not a place in a cycle.
  const double laterNs = later > 0.0 ? std::min(later, 1.0) * 1e9 : 0.0;
  parse_mtc_message(assembler, message, static_cast<std::uint64_t>(laterNs));
}

void parse_mtc_message(MtcAssembler& assembler, std::span<const std::uint8_t> message, std::uint64_t laterNs) noexcept {
  if (message.size() == 10) {
    parse_full_frame(assembler, message, laterNs);
  } else if (message.size() == 2 && message[0] == 0xF1 && message[1] < 0x80) {
    parse_quarter_frame(assembler, message[1], laterNs);
  }
}

}  // namespace lumetra
