#pragma once

// MIDI Time Code as the MIDI standard defines it, written here independently of the code under test:
// a reference sender for feeding the parser and a monitor for reading the sender's output.

#include <cstdint>
#include <optional>
#include <vector>

namespace lumetra::test {

using MidiMessage = std::vector<std::uint8_t>;

/// hh:mm:ss:ff with the MTC rate code 0 = 24, 1 = 25, 2 = 30 drop-frame, 3 = 30 fps.
struct Smpte {
  int rateCode = 0;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int frames = 0;
  friend bool operator==(const Smpte&, const Smpte&) = default;
};

/// The full-frame SysEx of `time` for `device` (0x7F: all devices).
inline MidiMessage reference_full_frame(const Smpte& time, std::uint8_t device = 0x7F) {
  return {0xF0, 0x7F, device, 0x01, 0x01, static_cast<std::uint8_t>((time.rateCode << 5) | time.hours),
          static_cast<std::uint8_t>(time.minutes), static_cast<std::uint8_t>(time.seconds),
          static_cast<std::uint8_t>(time.frames), 0xF7};
}

/// Quarter frame `piece` of `time`: F1 0n frames low nibble ... F1 7n hours high bit and rate code.
inline MidiMessage reference_quarter_frame(const Smpte& time, int piece) {
  int value = 0;
  switch (piece) {
    case 0: value = time.frames & 0xF; break;
    case 1: value = (time.frames >> 4) & 0x1; break;
    case 2: value = time.seconds & 0xF; break;
    case 3: value = (time.seconds >> 4) & 0x3; break;
    case 4: value = time.minutes & 0xF; break;
    case 5: value = (time.minutes >> 4) & 0x3; break;
    case 6: value = time.hours & 0xF; break;
    default: value = ((time.hours >> 4) & 0x1) | (time.rateCode << 1); break;
  }
  return {0xF1, static_cast<std::uint8_t>((piece << 4) | value)};
}

/// The eight quarter frames of `time`, pieces 0..7, or 7..0 when running backwards.
inline std::vector<MidiMessage> reference_quarter_cycle(const Smpte& time, bool backwards = false) {
  std::vector<MidiMessage> out;
  for (int i = 0; i < 8; ++i) out.push_back(reference_quarter_frame(time, backwards ? 7 - i : i));
  return out;
}

/// Reads what a sender put on the wire: full frames and complete forward quarter-frame cycles.
struct MtcMonitor {
  struct Event {
    bool fullFrame = false;
    Smpte time;
    friend bool operator==(const Event&, const Event&) = default;
  };
  std::vector<Event> events;
  int nextPiece = 0;
  int pieces[8] = {};

  void feed(const MidiMessage& m) {
    if (m.size() == 10 && m[0] == 0xF0 && m[1] == 0x7F && m[3] == 0x01 && m[4] == 0x01 && m[9] == 0xF7) {
      events.push_back({true, {m[5] >> 5, m[5] & 0x1F, m[6], m[7], m[8]}});
      nextPiece = 0;
      return;
    }
    if (m.size() != 2 || m[0] != 0xF1) return;
    const int piece = m[1] >> 4;
    if (piece != nextPiece) {
      nextPiece = 0;
      return;
    }
    pieces[piece] = m[1] & 0xF;
    nextPiece = (piece + 1) % 8;
    if (piece != 7) return;
    events.push_back({false,
                      {pieces[7] >> 1, pieces[6] | ((pieces[7] & 1) << 4), pieces[4] | (pieces[5] << 4),
                       pieces[2] | (pieces[3] << 4), pieces[0] | (pieces[1] << 4)}});
  }
};

}  // namespace lumetra::test
