#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace lumetra {

/// A number from the system's cryptographic random source (getrandom). May block only before the kernel's
/// pool is initialised at boot.
std::expected<std::uint64_t, std::string> random_u64();

/// `count` random bytes written as lower-case hexadecimal.
std::expected<std::string, std::string> random_hex(std::size_t count);

}  // namespace lumetra
