#pragma once

// MTC quarter-frame spacing on a JACK server, measured against the floor of the port in the same run.
//
// A JACK client in the output callback's place publishes the output timecode once per period, as the
// output callback does: the position at the buffer's start, its stamp, and the quarter count at its
// end. Two senders put quarter frames on JACK MIDI ports that one monitor client reads: the
// program's MTC sender thread, and a reference in a JACK client's own cycle that writes each quarter
// frame in the first cycle at or after its due time (one constant delay: the port's floor). Spacing
// is measured where the messages arrive, in the server's frames, between consecutive quarter counts. Where the program's sender hands a
// quarter frame to the MIDI layer it is checked against the buffers published: never before its due
// time, each cycle labelled with the frame its piece 0 stands for.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumetra::test {

/// Deviation from the nominal spacing between consecutive quarter counts that both arrived on one port.
struct ArrivalSpacing {
  double p50Ms = 0, p99Ms = 0, maxMs = 0;
  std::size_t arrived = 0;
};

/// What one run showed.
struct MtcSpacingRun {
  double seconds = 0;
  std::uint32_t period = 0;
  double sampleRate = 0;
  ArrivalSpacing floor;
  ArrivalSpacing program;
  /// Quarter frames the program's sender handed to the MIDI layer while rolling.
  std::size_t sent = 0;
  std::size_t early = 0;
  double earliestMs = 0;
  std::size_t mislabelled = 0;
  /// Quarter frames that arrived two or more cycles after the reference's of the same count.
  std::size_t lateByTwoCycles = 0;
  /// Full frames the sender put out while rolling after the one that started the run: each stands
  /// in for quarter frames it fell too far behind to send.
  std::size_t catchUpFullFrames = 0;
  /// Quarter frames sent that the server dropped before they reached the monitor.
  std::size_t lost = 0;
  /// The server dropped quarter frames of the reference: it fell behind itself, whatever the program's
  /// sender did.
  bool referenceLost = false;
  /// The sender thread ran under real-time scheduling.
  bool senderRealtime = false;

  /// p99 of the program's spacing minus the floor's.
  double p99_above_floor_ms() const { return program.p99Ms - floor.p99Ms; }
};

/// Plays 25 fps for `seconds` on the server JACK_DEFAULT_SERVER names, with the program's MTC sender
/// thread and the reference side by side; nothing when a JACK client could not be opened.
std::optional<MtcSpacingRun> run_mtc_spacing(double seconds);

/// Prints a run's figures under `title`, the program's p99 against the floor and the target.
void print_mtc_spacing(const char* title, const MtcSpacingRun& run);

}  // namespace lumetra::test
