#pragma once

#include <string_view>

namespace lumetra {

/// Whether a warning the RtAudio layer raised on a stream's own thread means that the device has
/// failed: a write or read that did not reach the device, a device that could not be prepared again,
/// a stream the layer found closed. A recovered ALSA underrun and any other warning are harmless.
bool is_device_failure_warning(std::string_view text) noexcept;

}  // namespace lumetra
