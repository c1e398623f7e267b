#pragma once

#include <string_view>

namespace lumetra {

/// The publicly trusted root certification authorities carried in the program (PEM bundle taken at
/// build time), against which update servers are verified.
std::string_view builtin_root_certificates();

}  // namespace lumetra
