#pragma once

namespace lumetra {

/// The program's version text, as the build stamps it.
inline constexpr const char* app_version = LUMETRA_VERSION;

}  // namespace lumetra
