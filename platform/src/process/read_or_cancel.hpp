#pragma once

#include <expected>
#include <string>

#include <sys/types.h>

#include "process/unique_fd.hpp"

namespace lumetra {

/// A signal that ends every `read_or_cancel` waiting on it, now and later; an eventfd.
class ReadCancel {
 public:
  /// Failure: the system's error text.
  static std::expected<ReadCancel, std::string> make();
  /// Ends the waits; any thread, never blocks.
  void cancel() noexcept;
  int fd() const noexcept { return event_.get(); }

 private:
  explicit ReadCancel(UniqueFd event) : event_(std::move(event)) {}
  UniqueFd event_;
};

/// read(2) of at most `size` bytes from the pipe `fd` that stops waiting once `cancel_fd` (a `ReadCancel`;
/// -1 for none) is signalled: from then on only bytes already in the pipe are returned, and 0 once none are
/// left, even while a writer still holds the pipe open. Retries interrupted calls; -1 with errno on failure.
ssize_t read_or_cancel(int fd, void* buffer, std::size_t size, int cancel_fd) noexcept;

}  // namespace lumetra
