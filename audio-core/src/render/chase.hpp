#pragma once

#include "render/output_callback_state.hpp"

namespace lumetra {

/// Output callback, once per call after the commands: lets the voice follow the MTC or LTC input
/// while chase is armed. One slot read and one clock read; wait-free apart from a bounded spin on a
/// publication in progress, never allocates.
void chase_step(OutputCallbackState& state, double fps) noexcept;

}  // namespace lumetra
