#pragma once

#include <cstdint>
#include <string_view>

namespace lumetra {

/// The name's 64-bit FNV-1a hash: a short, stable mark of a long file name (it is part of stored names).
constexpr std::uint64_t name_hash(std::string_view name) noexcept {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return hash;
}

}  // namespace lumetra
