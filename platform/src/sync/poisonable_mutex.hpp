#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

namespace lumetra {

/// The text every attempt to take a poisoned lock answers.
inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";

/// A mutex around a `T` that marks itself failed when a holder ends abnormally (an exception
/// unwinds through its guard); from then on every `lock` refuses with `poisoned_lock_text`.
/// `PoisonableMutex<>` guards no value and serves as a plain lock.
template <class T = std::monostate>
class PoisonableMutex {
 public:
  class Guard;

  PoisonableMutex() = default;
  explicit PoisonableMutex(T value) : value_(std::move(value)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  /// Blocks until the lock is free; refuses when a former holder failed inside.
  std::expected<Guard, std::string> lock();
  /// True once a holder has ended abnormally. Never blocks.
  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

/// Exclusive access to the value; releasing it during exception unwinding poisons the mutex.
template <class T>
class PoisonableMutex<T>::Guard {
 public:
  Guard(Guard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)),
        lock_(std::move(other.lock_)),
        exceptions_at_entry_(other.exceptions_at_entry_) {}
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  ~Guard() {
    if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
      owner_->poisoned_.store(true, std::memory_order_release);
    }
  }

  T& operator*() const noexcept { return owner_->value_; }
  T* operator->() const noexcept { return &owner_->value_; }

 private:
  friend class PoisonableMutex;
  Guard(PoisonableMutex* owner, std::unique_lock<std::mutex> lock)
      : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

  PoisonableMutex* owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

template <class T>
std::expected<typename PoisonableMutex<T>::Guard, std::string> PoisonableMutex<T>::lock() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (poisoned()) return std::unexpected(std::string(poisoned_lock_text));
  return Guard(this, std::move(lock));
}

}  // namespace lumetra
