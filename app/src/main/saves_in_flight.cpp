/*
 * Keeps a count of running saves that tokens lower on release, waking whoever waits for zero.
 */
#include "main/saves_in_flight.hpp"

namespace lumetra {

std::shared_ptr<void> SavesInFlight::hold() {
  {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  // The token points at this object without owning it, so the object must outlive it.
  return std::shared_ptr<void>(this, [](SavesInFlight* saves) {
    {
      std::lock_guard lock(saves->mutex_);
      --saves->count_;
    }
    saves->ended_.notify_all();
  });
}

bool SavesInFlight::wait_until_done(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, bound, [this] { return count_ == 0; });
}

}  // namespace lumetra
