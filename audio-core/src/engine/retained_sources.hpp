#pragma once

#include <memory>
#include <vector>

#include "source/decoded_source.hpp"

namespace lumetra {

/// Every source the engine thread has forwarded in a Load, each once (by identity). Holding them until
/// the engine stops means the output callback never drops a source's last reference, so it never frees.
struct RetainedSources {
  std::vector<std::shared_ptr<const DecodedSource>> sources;
};

/// Engine thread: keeps `source` unless it is kept already. Allocates.
void retain_source(RetainedSources& retained, const std::shared_ptr<const DecodedSource>& source);

}  // namespace lumetra
