#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/region.hpp"
#include "engine/shared_output_status.hpp"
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

/// Brings `seconds` of the clip's samples from `frame` on into memory. A frame outside IN..OUT counts from
/// IN (where Play after OUT and a loop go on), and a looped clip's window goes on from IN at OUT. Waits
/// while the pages are read, and stops early once `give_up` is set; does nothing without a source. Never
/// allocates.
void keep_clip_ahead_in_memory(const ForwardedClip& clip, std::uint64_t frame, std::uint64_t seconds,
                               const std::atomic<bool>& give_up) noexcept;

/// The thread "lumetra-reader": keeps what the output callback plays next in memory, so the callback never
/// waits for a page of a mapped source that the kernel dropped under memory pressure. It reads ahead of
/// the position the callback publishes for that clip's cue, and at once from IN after a Load and from the
/// target after a Seek.
/// The engine thread only tells it and never waits for the disk itself, so commands are answered at once;
/// a read under way is given up for a new clip or target, and when the engine stops.
class ClipReader {
 public:
  explicit ClipReader(const SharedOutputStatus& status);
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  /// Engine thread: the callback plays `clip` from its IN from now on (a clip without a source: nothing).
  void follow(const ForwardedClip& clip);
  /// Engine thread: the callback's clip goes on from `frame`.
  void seek(std::uint64_t frame);

 private:
  void run();

  const SharedOutputStatus& status_;
  std::mutex mutex_;
  std::condition_variable wake_;
  ForwardedClip clip_;
  std::optional<std::uint64_t> from_;
  bool ending_ = false;
  // Set with every change above, so a read on a slow disk does not hold the new one back.
  std::atomic<bool> changed_{false};
  std::thread thread_;
};

}  // namespace lumetra
