#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace lumetra {

/// A message read in pieces: each call fills the front of `buffer` and returns how many bytes it wrote,
/// 0 at the end, or the operator's text for a read failure.
using ByteSource = std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t> buffer)>;

/// A source over bytes held in memory (the caller keeps them alive while the source is read).
ByteSource bytes_source(std::span<const std::uint8_t> bytes);

}  // namespace lumetra
