/*
 * Deduplicates by pointer address with a linear scan, so loading one source again adds no second
 * reference; null is skipped.
 */
#include "engine/retained_sources.hpp"

#include <algorithm>

namespace lumetra {

void retain_source(RetainedSources& retained, const std::shared_ptr<const DecodedSource>& source) {
  if (!source) return;
  const bool kept = std::ranges::any_of(retained.sources, [&](const auto& s) { return s.get() == source.get(); });
  if (!kept) retained.sources.push_back(source);
}

}  // namespace lumetra
