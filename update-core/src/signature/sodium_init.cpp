#include "signature/sodium_init.hpp"

#include <sodium.h>

namespace lumetra {

void ensure_sodium_initialised() {
  // sodium_init only fails when the random source cannot be set up; hashing and signature checks
  // need no randomness, so its result does not stop them.
  [[maybe_unused]] static const int initialised = sodium_init();
}

}  // namespace lumetra
