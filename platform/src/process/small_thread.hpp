#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace lumetra {

/// A joinable, unnamed thread with a chosen stack size (std::thread cannot set one).
/// Must be joined before it is dropped; dropping a running thread joins it.
class SmallThread {
 public:
  /// Starts `body` on a new thread with `stack_bytes` of stack; failure is the system's text.
  static std::expected<SmallThread, std::string> start(std::function<void()> body, std::size_t stack_bytes);

  SmallThread(SmallThread&&) noexcept = default;
  SmallThread& operator=(SmallThread&&) noexcept;
  SmallThread(const SmallThread&) = delete;
  SmallThread& operator=(const SmallThread&) = delete;
  ~SmallThread();

  /// Blocks until the thread has ended; no-op once joined.
  void join() noexcept;

 private:
  struct State;
  explicit SmallThread(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace lumetra
