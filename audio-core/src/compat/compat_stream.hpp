#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "compat/bounded_channel.hpp"

namespace lumetra {

/// The four fields after the stream's magic.
struct CompatStreamHeader {
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t source_format = 0;  // 1 integer PCM, 2 32-bit float, 3 64-bit float
  std::uint32_t bits_per_sample = 0;
};

/// One block of interleaved samples (1 to 8192 values).
struct CompatSamples {
  std::vector<double> values;
};

/// The end record with the declared frame total.
struct CompatEnd {
  std::uint64_t total_frames = 0;
};

/// A failure of the stream, with its text.
struct CompatStreamError {
  std::string text;
};

/// What the stdout reader sends to the waiting run.
using CompatMessage = std::variant<CompatStreamHeader, CompatSamples, CompatEnd, CompatStreamError>;

/// Capacity of the channel between the reader and the run.
inline constexpr std::size_t kCompatChannelCapacity = 2;

/// Body of the stdout reader thread: reads and checks the stream, sending one message per
/// record until the end or the first error. Blocks on the pipe and on a full channel; drops the
/// sender when it returns. The pipe stays open for the run to close once the process has ended,
/// so a decoder stopped for a stream fault dies by the run's kill, not by a broken pipe. Once `cancel_fd`
/// (a `ReadCancel`, -1 for none) is signalled the pipe counts as ended where it has nothing waiting.
void read_compat_stream(int stdout_pipe, ChannelSender<CompatMessage> sender, int cancel_fd = -1);

}  // namespace lumetra
