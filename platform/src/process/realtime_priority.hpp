#pragma once

namespace lumetra {

/// Real-time priority for a thread that must keep time to the millisecond on a busy machine but does
/// little work each time it wakes: above every ordinary thread, below the audio servers' own threads
/// and their clients' (JACK's clients at 5 and up by default, PipeWire's higher still).
inline constexpr int kTimingThreadPriority = 2;

/// Moves the calling thread to first-in-first-out real-time scheduling at `priority`. False where the
/// system does not allow it (no privilege, no real-time allowance): the thread then runs on at its
/// ordinary priority. Children it starts do not inherit it. Never blocks.
bool try_realtime_priority(int priority = kTimingThreadPriority) noexcept;

/// Whether the calling thread runs under real-time scheduling.
bool runs_at_realtime_priority() noexcept;

}  // namespace lumetra
