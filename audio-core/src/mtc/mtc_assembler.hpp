#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/shared_timecode.hpp"

namespace lumetra {

/// The MTC input callback's state: where addresses go and the quarter-frame cycle in progress.
struct MtcAssembler {
  std::shared_ptr<SharedTimecode> timecode;
  /// A piece of the current cycle has been accepted.
  bool hasPrevious = false;
  /// Piece number (0..7) of the last accepted piece.
  std::uint8_t lastPiece = 0;
  /// Value of each piece, by piece number.
  std::array<std::uint8_t, 8> nibbles{};
  /// Pieces accepted in the current cycle.
  std::uint8_t count = 0;
  /// 0 not yet known, +1 forward (piece numbers rising), -1 backward.
  std::int8_t direction = 0;
  /// Stamps each publication, in nanoseconds since the timecode block's start; tests put a
  /// controlled one here. Must be wait-free.
  std::uint64_t (*clock)(const SharedTimecode&) noexcept = timecode_now;
};

/// MIDI input thread: one received message, which arrived `later` seconds after the call (the MIDI
/// layer's input callback says when that is not 0). Wait-free apart from one clock read per published
/// address; never allocates.
void on_mtc_input(MtcAssembler& assembler, double later, std::span<const std::uint8_t> message) noexcept;

/// Parses one message (full frame or quarter frame; anything else is ignored) and publishes a
/// complete address into the MTC slot, stamped `laterNs` after the clock's reading. Same contract as
/// on_mtc_input.
void parse_mtc_message(MtcAssembler& assembler, std::span<const std::uint8_t> message,
                       std::uint64_t laterNs = 0) noexcept;

}  // namespace lumetra
