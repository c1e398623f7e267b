#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace lumetra {

/// The saves the page has asked for that have not ended yet. The program waits for them before it ends, so a
/// window closed right after the operator saved still leaves the saved file, not the old one and a
/// temporary file beside it.
class SavesInFlight {
 public:
  /// Counts one save until the returned token is dropped. Any thread.
  std::shared_ptr<void> hold();

  /// Waits until no save is left or `bound` has passed (a save stuck on a dead disk never keeps the program
  /// open); true when none is left. Any thread.
  bool wait_until_done(std::chrono::milliseconds bound);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t count_ = 0;
};

}  // namespace lumetra
