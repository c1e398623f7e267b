#pragma once

namespace lumetra {

/// Initialises libsodium once per process; safe to call from any thread, any number of times.
void ensure_sodium_initialised();

}  // namespace lumetra
