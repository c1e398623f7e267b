#include "signature/sodium_init.hpp"

#include <sodium.h>

#include <cstdlib>

namespace lumetra {

void ensure_sodium_initialised() {
  // Only fails when no entropy source exists at all; nothing can be verified safely then.
  static const bool initialised = sodium_init() >= 0;
  if (!initialised) std::abort();
}

}  // namespace lumetra
