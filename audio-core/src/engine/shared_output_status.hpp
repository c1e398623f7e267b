#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace lumetra {

/// Output status of one engine start. The output callback is its single writer through `seq`;
/// `pending` and `fault` are lone atomics. Every field is an atomic so concurrent reads are defined.
struct SharedOutputStatus {
  alignas(64) std::atomic<std::uint64_t> seq{0};
  std::atomic<std::uint64_t> cueId{0};
  std::atomic<std::uint64_t> frame{0};
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<float> peak{0.0f};
  std::atomic<bool> playing{false};
  // Changed by command senders and the engine thread too: kept off the callback's line to avoid false sharing.
  alignas(64) std::atomic<std::uint64_t> pending{0};
  std::atomic<bool> fault{false};

  static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
                std::atomic<bool>::is_always_lock_free);
};

/// One consistent publication of the guarded fields.
struct OutputStatusSnapshot {
  std::uint64_t cueId = 0;
  std::uint64_t frame = 0;
  std::uint64_t callbacks = 0;
  float peak = 0.0f;
  bool playing = false;
};

/// The engine part of `workspace_status` and the reply of `open_output`.
struct OutputStatus {
  std::uint64_t cueId = 0;
  std::uint64_t frame = 0;
  bool playing = false;
  std::uint64_t callbacks = 0;
  float peak = 0.0f;
  bool fault = false;
  std::string device{};
  std::uint32_t outputRate = 0;
  std::uint16_t outputChannels = 0;
  std::optional<std::uint32_t> bufferFrames{};
};

/// Output callback only: publishes one snapshot; `callbacks` goes up by one. Wait-free, never allocates.
void publish_output_status(SharedOutputStatus& status, std::uint64_t cueId, std::uint64_t frame, float peak,
                           bool playing) noexcept;

/// Any thread: one consistent snapshot. Lock-free, never allocates.
OutputStatusSnapshot read_output_snapshot(const SharedOutputStatus& status) noexcept;

/// Any thread: the status record with what the engine handle keeps about the device; `playing` is
/// false while the device is at fault. Allocates only for the device name copy.
OutputStatus read_output_status(const SharedOutputStatus& status, const std::string& device, std::uint32_t outputRate,
                                std::uint16_t outputChannels, std::optional<std::uint32_t> bufferFrames);

}  // namespace lumetra
