#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

/// The token the page document carries where each load's style nonce goes.
inline constexpr std::string_view style_nonce_token = "__LUMETRA_STYLE_NONCE__";
/// The same for script nonces (the page document holds none today).
inline constexpr std::string_view script_nonce_token = "__LUMETRA_SCRIPT_NONCE__";

/// What one request of the page's origin is answered with.
struct PageResponse {
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  ///< only for HTML documents
};

/// Answers a request path from the embedded page files. HTML answers get fresh nonces for every placeholder
/// and the policy naming exactly those nonces. Runs on the main thread; allocates.
std::expected<PageResponse, std::string> serve_page(std::string_view path);

/// Replaces every placeholder in `document` by its own fresh nonce and returns the matching policy.
std::expected<std::string, std::string> stamp_nonces(std::string& document);

}  // namespace lumetra
