#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/engine_command.hpp"
#include "render/output_callback_state.hpp"

namespace lumetra {

/// Output data callback for 32-bit float devices: applies queued commands, chases, renders the clip
/// and LTC into the interleaved `buffer` and publishes status. Real-time thread; wait-free, never
/// allocates, frees, locks or makes a system call (the chase step reads the clock).
void render_output_f32(OutputCallbackState& state, std::span<float> buffer) noexcept;

/// As render_output_f32 for signed 16-bit devices.
void render_output_i16(OutputCallbackState& state, std::span<std::int16_t> buffer) noexcept;

/// As render_output_f32 for unsigned 16-bit devices (silence is 32768).
void render_output_u16(OutputCallbackState& state, std::span<std::uint16_t> buffer) noexcept;

/// Output error callback: marks the device as failed in both blocks; the text is dropped. Wait-free.
void on_output_error(SharedOutputStatus& status, SharedTimecode& timecode, std::string_view error) noexcept;

/// Output callback: applies one command to the voice as the command table says. Never frees memory
/// while the engine thread retains the sources.
void apply_engine_command(OutputCallbackState& state, EngineCommand& command) noexcept;

}  // namespace lumetra
