#pragma once

#include <expected>
#include <string>

#include "main/backend.hpp"
#include "main/command_arguments.hpp"

namespace lumetra {

/// Body of `launch_cue`: Load, then Seek when a frame is given, then Play when asked, each answered by the
/// engine thread. Main thread; blocks up to 2 s per engine request with the engine lock held.
std::expected<void, std::string> launch_cue(Backend& backend, const LaunchCueArguments& args);

/// Body of `transport`: one engine command for the action. Main thread; blocks up to 2 s with the engine lock held.
std::expected<void, std::string> transport(Backend& backend, const TransportArguments& args);

/// The fade length of "fade" in output frames: seconds (2 when absent) clamped to 0..30, times the output rate.
std::uint64_t fade_frames(std::optional<float> seconds, std::uint32_t output_rate) noexcept;

}  // namespace lumetra
