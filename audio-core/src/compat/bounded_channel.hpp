#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace lumetra {

/// A bounded queue between one sending and one receiving thread. Sending blocks while the queue
/// is full and fails once the receiver is gone; receiving waits with a time limit and returns
/// nothing on a timeout or when the sender is gone and the queue is empty.
template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}

  /// Blocks while full; false when the receiver has closed (the value is dropped).
  bool send(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return receiver_closed_ || queue_.size() < capacity_; });
    if (receiver_closed_) return false;
    queue_.push_back(std::move(value));
    changed_.notify_all();
    return true;
  }

  /// Waits at most `limit` for a value.
  std::optional<T> receive_for(std::chrono::nanoseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return sender_closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return value;
  }

  /// True once the sender is done (values may still wait in the queue).
  bool sender_closed() {
    std::lock_guard lock(mutex_);
    return sender_closed_;
  }

  /// The sender is done; a waiting receiver wakes up.
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    changed_.notify_all();
  }

  /// The receiver is gone; a blocked sender fails and later sends fail at once.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    queue_.clear();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> queue_;
  std::size_t capacity_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

/// The sending end; closes the sender side when dropped.
template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<BoundedChannel<T>> channel) : channel_(std::move(channel)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() {
    if (channel_) channel_->close_sender();
  }

  /// See BoundedChannel::send.
  bool send(T value) { return channel_->send(std::move(value)); }

 private:
  std::shared_ptr<BoundedChannel<T>> channel_;
};

}  // namespace lumetra
