#pragma once

#include <string_view>

namespace lumetra {

/// True when a file should be decoded by the compatibility decoder first: only when it is
/// installed, by extension, and for WAV by the format tag of its "fmt " chunk. Never fails;
/// reads at most the first 64 KiB of chunk headers. Blocking file I/O.
bool needs_compat_decoder(std::string_view path, bool compat_installed);

/// The same, asking whether the compatibility decoder was found at start-up.
bool needs_compat_decoder(std::string_view path);

}  // namespace lumetra
