#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

/// An absolute URL parsed and normalised by the WHATWG URL Standard.
struct Url {
  std::string scheme;                ///< lower-cased, without ":"
  std::string username;              ///< percent-encoded
  std::string password;              ///< percent-encoded
  std::optional<std::string> host;   ///< serialised host: lower-case domain, dotted IPv4 or "[...]" IPv6
  std::optional<std::uint16_t> port; ///< absent for the scheme's default port
  std::vector<std::string> path;     ///< path segments; one opaque text when `opaquePath`
  bool opaquePath = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

/// Parses `input` as an absolute URL (no base); nullopt when the standard's parser fails.
std::optional<Url> parse_url(std::string_view input);

/// The URL in its normalised text form (the standard's serialiser).
std::string serialize_url(const Url& url);

}  // namespace lumetra
