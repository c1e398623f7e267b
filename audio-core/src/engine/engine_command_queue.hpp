#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/engine_command.hpp"

namespace lumetra {

/// Lock-free single-producer single-consumer queue of 128 engine commands between the engine thread
/// (producer) and the output callback (consumer). Slots exist from construction on; share it by
/// shared_ptr between the two ends. Commands left in it are released with it.
class EngineCommandQueue {
 public:
  static constexpr std::uint32_t capacity = 128;

  EngineCommandQueue() = default;
  EngineCommandQueue(const EngineCommandQueue&) = delete;
  EngineCommandQueue& operator=(const EngineCommandQueue&) = delete;

  /// Producer only. Wait-free, never allocates; on a full queue the command is handed back.
  std::optional<EngineCommand> try_push(EngineCommand command) noexcept;

  /// Consumer only. Wait-free, never allocates or frees; nothing when the queue is empty or retired.
  std::optional<EngineCommand> try_pop() noexcept;

  /// Producer only, for an output that will never call back again (a failed device): from now on the
  /// consumer takes nothing, and the producer pushes nothing. Returns the commands that will never be
  /// taken; a consumer in the middle of a pop either takes its command first or drops it. Wait-free.
  std::uint32_t retire() noexcept;

 private:
  // Positions run 0..2*capacity-1 so that a full queue (distance == capacity) differs from an empty one.
  static constexpr std::uint32_t kPositions = 2 * capacity;
  static constexpr std::uint32_t next(std::uint32_t position) noexcept { return (position + 1) % kPositions; }
  static constexpr std::uint32_t distance(std::uint32_t head, std::uint32_t tail) noexcept {
    return tail >= head ? tail - head : tail + kPositions - head;
  }
  static constexpr std::uint32_t slot(std::uint32_t position) noexcept { return position % capacity; }
  // `head_` of a retired queue: never a position, so the consumer's claim of its next slot fails.
  static constexpr std::uint32_t kRetired = kPositions;

  // Each end's shared position with its own private copies, on cache lines of their own to avoid false sharing.
  alignas(64) std::atomic<std::uint32_t> head_{0};
  std::uint32_t consumer_head_ = 0;
  std::uint32_t consumer_cached_tail_ = 0;
  alignas(64) std::atomic<std::uint32_t> tail_{0};
  std::uint32_t producer_tail_ = 0;
  std::uint32_t producer_cached_head_ = 0;
  bool producer_retired_ = false;
#ifndef NDEBUG
  std::atomic<std::size_t> consumer_thread_{0};
#endif
  alignas(64) std::array<EngineCommand, capacity> slots_{};

  static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

}  // namespace lumetra
