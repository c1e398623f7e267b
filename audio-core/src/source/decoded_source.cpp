#include "source/decoded_source.hpp"

#include <utility>

namespace lumetra {

SampleStore::SampleStore(Memory memory) : owner(std::move(memory)) {
  // A moved vector keeps its buffer, so the view taken after the move stays valid across later moves.
  const auto& kept = std::get<Memory>(owner);
  samples = std::span<const float>(kept.data(), kept.size());
}

SampleStore::SampleStore(Mapped mapped, std::span<const float> view)
    : owner(std::move(mapped)), samples(view) {}

}  // namespace lumetra
