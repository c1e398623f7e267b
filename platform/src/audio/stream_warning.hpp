#pragma once

#include <string_view>

namespace lumetra {

/// What a warning the RtAudio layer raised on a stream's own thread says of the device.
enum class StreamWarning {
  /// Nothing lost for good: a recovered underrun, or a warning that is not about the stream's device.
  Harmless,
  /// The device has failed: it could not be prepared again, it is in a state it does not leave, or
  /// the layer found the stream closed.
  DeviceFailure,
  /// A read or write that moved less than a buffer. RtAudio 5.2 raises the same text for a short
  /// transfer that it goes on from as for an error of the device, and repeats the previous text after
  /// a capture overrun it recovered from, so only a run of them in successive cycles is a failure.
  FailedTransfer,
};

/// Classifies a text of RtAudio 5.2's stream callbacks.
StreamWarning classify_stream_warning(std::string_view text) noexcept;

/// Successive cycles whose transfer failed that make a device failure: 21 ms at 256 frames and
/// 48 kHz; a device that has gone fails every cycle at once.
inline constexpr unsigned int kFailedTransferCycles = 4;

}  // namespace lumetra
