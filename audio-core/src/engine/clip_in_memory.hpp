#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/region.hpp"
#include "engine/shared_output_status.hpp"
#include "memory/page_residency.hpp"
#include "source/decoded_source.hpp"

namespace lumetra {

/// The clip the output callback plays from, as the engine thread last forwarded it in a Load. The source
/// is one the engine thread retains until it ends.
struct ForwardedClip {
  const DecodedSource* source = nullptr;
  std::uint64_t cueId = 0;
  Region region{};
  bool looped = false;
};

/// How far ahead of the play position, in seconds of the source, a clip's samples are kept in memory. They
/// are read in at most a tenth of a second apart, so this is what a disk slow to answer may take before the
/// callback would have to wait for it.
inline constexpr std::uint64_t kSecondsKeptAhead = 5;

/// The pages of a clip held in memory for the callback: from the play position on and, for a looped clip
/// near its OUT, on from IN. `whole` when every page asked for is in (not given up).
struct ClipWindow {
  PageRange ahead;
  PageRange from_in;
  bool whole = false;
};

/// Brings `seconds` of the clip's samples from `frame` on into memory and holds them there; returns what it
/// holds. A frame outside IN..OUT counts from IN (where Play after OUT and a loop go on), and a looped clip's
/// window goes on from IN at OUT. Waits while the pages are read, and stops early once `give_up` is set; an
/// empty window without a source. Never allocates.
ClipWindow keep_clip_ahead_in_memory(const ForwardedClip& clip, std::uint64_t frame, std::uint64_t seconds,
                                     const std::atomic<bool>& give_up) noexcept;

/// What a Load or a Seek waits for before it reaches the callback: its first second in memory, or this long
/// at most. Well inside the two seconds a command's sender waits for its reply, so a slow disk makes a GO
/// late rather than the callback stall on the pages it is about to play.
inline constexpr std::uint64_t kSecondsReadBeforeForwarding = 1;
inline constexpr auto kLongestWaitBeforeForwarding = std::chrono::milliseconds(1500);

/// The thread "lumetra-reader": keeps what the output callback plays next in memory, so the callback never
/// waits for a page of a mapped source that the kernel dropped under memory pressure. It reads from IN for
/// a Load and from the target for a Seek, first the second the callback plays first, then on, and ahead of
/// the position the callback publishes for that clip's cue at most a tenth of a second apart. What it read
/// for the clip is held in memory, so that memory pressure cannot take it back before the callback plays it,
/// and let go once the window has moved on. The engine thread never reads itself; a read under way is given
/// up for a new clip or target, and when the engine stops.
class ClipReader {
 public:
  explicit ClipReader(const SharedOutputStatus& status);
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  /// Engine thread: the callback is to play `clip` from its IN (a clip without a source: nothing). Returns
  /// once the first second from IN is in memory, or after `patience`.
  void follow(const ForwardedClip& clip, std::chrono::milliseconds patience);
  /// Engine thread: the callback's clip is to go on from `frame`. Returns as `follow` does.
  void seek(std::uint64_t frame, std::chrono::milliseconds patience);

 private:
  void read_from(std::uint64_t frame, std::chrono::milliseconds patience, std::unique_lock<std::mutex>& lock);
  void run();
  // Reader thread: a whole window is held in place of what was held before; a read given up keeps what it
  // held beside that, until the next whole one.
  void hold(const ClipWindow& window);

  const SharedOutputStatus& status_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable first_read_;
  ForwardedClip clip_;
  std::optional<std::uint64_t> from_;
  // Each new target counts up `asked_`; `answered_` is the last whose first second is in memory.
  std::uint64_t asked_ = 0;
  std::uint64_t answered_ = 0;
  bool ending_ = false;
  // Set with every change above, so a read on a slow disk does not hold the new one back.
  std::atomic<bool> changed_{false};
  std::vector<PageRange> held_;  // the reader thread's alone
  std::thread thread_;
};

}  // namespace lumetra
