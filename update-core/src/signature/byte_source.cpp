/*
 * Serves a span of bytes as a pull source; the offset lives in the closure, so a copied source
 * goes on from its own position.
 */
#include "signature/byte_source.hpp"

#include <algorithm>

namespace lumetra {

ByteSource bytes_source(std::span<const std::uint8_t> bytes) {
  return [bytes, offset = std::size_t{0}](std::span<std::uint8_t> buffer) mutable -> std::expected<std::size_t, std::string> {
    // Becomes 0 once offset reaches the end.
    const std::size_t count = std::min(buffer.size(), bytes.size() - offset);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
    offset += count;
    return count;
  };
}

}  // namespace lumetra
