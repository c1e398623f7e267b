#pragma once

#include "render/output_callback_state.hpp"

namespace lumetra {

/// Output callback, once per call after the commands: lets the voice follow the MTC or LTC input
/// while chase is armed; `now` is when this buffer begins to play and `clock` the callback's clock
/// reading (both nanoseconds since the timecode block's start; `now` lies ahead of `clock` for a buffer
/// rendered right behind another). One slot read; wait-free apart from a bounded spin on a publication in
/// progress, never allocates.
void chase_step(OutputCallbackState& state, double fps, std::uint64_t now, std::uint64_t clock) noexcept;

}  // namespace lumetra
