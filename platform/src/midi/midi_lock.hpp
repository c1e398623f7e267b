#pragma once

#include <expected>
#include <string>

#include "sync/poisonable_mutex.hpp"

namespace lumetra {

/// The process-wide MIDI mutex, created on first use. Nobody holds it beyond `check_midi_lock`.
PoisonableMutex<>& midi_mutex();

/// Takes the MIDI mutex and releases it at once; fails with "poisoned lock: another task failed
/// inside" once a holder ended abnormally. Blocks only while another check holds it.
std::expected<void, std::string> check_midi_lock();

}  // namespace lumetra
