/*
 * A function-local static holds the mutex; the check's guard releases it on return.
 */
#include "midi/midi_lock.hpp"

namespace lumetra {

PoisonableMutex<>& midi_mutex() {
  static PoisonableMutex<> mutex;
  return mutex;
}

std::expected<void, std::string> check_midi_lock() {
  auto guard = midi_mutex().lock();
  if (!guard) return std::unexpected(guard.error());
  return {};
}

}  // namespace lumetra
