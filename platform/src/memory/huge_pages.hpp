#pragma once

#include <cstddef>

namespace lumetra {

/// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages,
/// which makes filling a large buffer fault far less often. Only advice: a refusal is ignored.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace lumetra
