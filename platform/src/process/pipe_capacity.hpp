#pragma once

#include <cstddef>

namespace lumetra {

/// Asks the system to let the pipe at `fd` (either end) hold `bytes`; a pipe that cannot grow, or an
/// `fd` that is no pipe, keeps its size. Returns the capacity the pipe has now, 0 when unknown. Never blocks.
std::size_t widen_pipe(int fd, std::size_t bytes) noexcept;

}  // namespace lumetra
