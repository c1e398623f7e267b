#include "engine/engine_command_queue.hpp"

#include <cassert>
#include <functional>
#include <thread>
#include <utility>

namespace lumetra {

std::optional<EngineCommand> EngineCommandQueue::try_push(EngineCommand command) noexcept {
  if (producer_retired_) return command;
  if (distance(producer_cached_head_, producer_tail_) == capacity) {
    producer_cached_head_ = head_.load(std::memory_order_acquire);
    if (distance(producer_cached_head_, producer_tail_) == capacity) return command;
  }
  slots_[slot(producer_tail_)] = std::move(command);
  producer_tail_ = next(producer_tail_);
  tail_.store(producer_tail_, std::memory_order_release);
  return std::nullopt;
}

std::optional<EngineCommand> EngineCommandQueue::try_pop() noexcept {
#ifndef NDEBUG
  // Only the output callback's thread may consume; remember the first one and insist on it.
  const std::size_t self = std::hash<std::thread::id>{}(std::this_thread::get_id());
  std::size_t expected = 0;
  if (!consumer_thread_.compare_exchange_strong(expected, self, std::memory_order_relaxed)) {
    assert(expected == self && "EngineCommandQueue popped from two threads");
  }
#endif
  if (consumer_head_ == consumer_cached_tail_) {
    consumer_cached_tail_ = tail_.load(std::memory_order_acquire);
    if (consumer_head_ == consumer_cached_tail_) return std::nullopt;
  }
  // Taken before the head moves, so the producer never refills a slot still being read; the head moves
  // by exchange, so a retire in between wins and the command is dropped untouched by the output.
  std::optional<EngineCommand> command(std::move(slots_[slot(consumer_head_)]));
  std::uint32_t expected = consumer_head_;
  if (!head_.compare_exchange_strong(expected, next(consumer_head_), std::memory_order_acq_rel)) return std::nullopt;
  consumer_head_ = next(consumer_head_);
  return command;
}

std::uint32_t EngineCommandQueue::retire() noexcept {
  if (producer_retired_) return 0;
  producer_retired_ = true;
  return distance(head_.exchange(kRetired, std::memory_order_acq_rel), producer_tail_);
}

}  // namespace lumetra
