#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumetra {

/// "<installation>:<channel>:<version>", the texts exactly as received.
std::string rollout_key(std::string_view installation, std::string_view channel, std::string_view version);

/// 0..9999 from the top 16 bits of the key's SHA-256, spread evenly; stable for one key.
std::uint16_t rollout_bucket(std::string_view key);

/// A newer release is offered inside its rollout share, or to every installation below the minimum.
bool release_offered(bool newer, std::uint16_t bucket, std::uint16_t rollout, bool below_minimum);

}  // namespace lumetra
