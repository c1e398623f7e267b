#include "shell/page_response.hpp"

#include "random/random_u64.hpp"
#include "shell/page_assets.hpp"

namespace lumetra {
namespace {

// Replaces each occurrence of `token` by a new random number; returns the nonce sources for the policy.
std::expected<std::string, std::string> replace_token(std::string& document, std::string_view token) {
  std::string sources;
  for (size_t at = document.find(token); at != std::string::npos; at = document.find(token, at)) {
    auto nonce = random_u64();
    if (!nonce) return std::unexpected(nonce.error());
    std::string text = std::to_string(*nonce);
    document.replace(at, token.size(), text);
    at += text.size();
    sources += " 'nonce-" + text + "'";
  }
  return sources;
}

}  // namespace

std::expected<std::string, std::string> stamp_nonces(std::string& document) {
  auto styles = replace_token(document, style_nonce_token);
  if (!styles) return std::unexpected(styles.error());
  auto scripts = replace_token(document, script_nonce_token);
  if (!scripts) return std::unexpected(scripts.error());
  // The command channel is the script message handler, not a network address, so the page may connect nowhere.
  return "default-src 'self'; script-src 'self'" + *scripts + "; style-src 'self' 'unsafe-inline'" + *styles +
         "; img-src 'self' data:; connect-src 'none'; object-src 'none'; base-uri 'none'; frame-src 'none'; "
         "frame-ancestors 'none'; form-action 'none'";
}

std::expected<PageResponse, std::string> serve_page(std::string_view path) {
  const PageAsset& asset = find_page_asset(path);
  auto body = unpack_page_asset(asset);
  if (!body) return std::unexpected(body.error());
  PageResponse response{std::move(*body), std::string(page_content_type(asset.path)), std::nullopt};
  if (response.content_type == "text/html") {
    auto policy = stamp_nonces(response.body);
    if (!policy) return std::unexpected(policy.error());
    response.content_security_policy = std::move(*policy);
  }
  return response;
}

}  // namespace lumetra
