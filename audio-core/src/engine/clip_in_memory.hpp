#pragma once

#include <cstdint>

#include "engine/region.hpp"
#include "source/decoded_source.hpp"

namespace lumetra {

/// The clip the output callback plays from, as the engine thread last forwarded it in a Load. The source
/// is one the engine thread retains until it ends.
struct ForwardedClip {
  const DecodedSource* source = nullptr;
  Region region{};
  bool looped = false;
};

/// How far ahead of the play position, in seconds of the source, the engine thread keeps a clip's samples
/// in memory: it reads them in at most a tenth of a second apart while the output is healthy, so this is
/// what a disk slow to answer may take before the callback would have to wait for it.
inline constexpr std::uint64_t kSecondsKeptAhead = 5;
/// What a Load or a Seek reads in before the callback can take it: enough for the first blocks, little
/// enough that a slow disk does not hold the command's reply for long.
inline constexpr std::uint64_t kSecondsReadBeforeForwarding = 1;

/// Engine thread: brings `seconds` of the clip's samples from `frame` on into memory, so the callback
/// never waits for a page of a mapped source that the kernel has dropped. A frame outside IN..OUT counts
/// from IN (where Play after OUT and a loop go on), and a looped clip's window goes on from IN at OUT.
/// Waits while the pages are read; does nothing without a source. Never allocates.
void keep_clip_ahead_in_memory(const ForwardedClip& clip, std::uint64_t frame, std::uint64_t seconds) noexcept;

}  // namespace lumetra
