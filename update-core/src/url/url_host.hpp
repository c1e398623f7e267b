#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

/// Parses the host part of a URL and returns its serialised form (lower-case ASCII domain, dotted IPv4,
/// bracketed shortest IPv6, or the percent-encoded opaque host of a non-special scheme); nullopt on failure.
std::optional<std::string> parse_url_host(std::string_view input, bool is_opaque);

/// Adds `c` to `out`, percent-encoded when `in_set` says so for that byte.
void percent_encode_byte(std::string& out, unsigned char c, bool (*in_set)(unsigned char));

/// The C0 control percent-encode set: C0 controls and every byte above 0x7E.
bool in_c0_control_set(unsigned char c);

}  // namespace lumetra
