#pragma once

#include <cstdint>

namespace lumetra {

/// A clip of a source in sample frames: IN, OUT (exclusive) and the two fade lengths.
struct Region {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t fadeIn = 0;
  std::uint64_t fadeOut = 0;

  friend bool operator==(const Region&, const Region&) = default;
};

/// True when start < end <= frames and each fade fits between IN and OUT. Wait-free.
constexpr bool region_is_valid(const Region& region, std::uint64_t frames) noexcept {
  return region.start < region.end && region.end <= frames && region.fadeIn <= region.end - region.start &&
         region.fadeOut <= region.end - region.start;
}

}  // namespace lumetra
