/*
 * Decides which addresses may be contacted. Text first goes through parse_url, and the scheme,
 * host and credential rules then run on the parsed result, so different spellings of one address
 * are judged alike. Manifest addresses are built as text and take the same route.
 */
#include "url/update_url.hpp"

namespace lumetra {
namespace {

constexpr std::string_view kInvalidAddress = "更新地址无效";
constexpr std::string_view kHttpsRequired = "更新地址必须使用 HTTPS（测试仅允许数字回环地址 HTTP）";

// Only the literal loopback addresses count: a name such as localhost could resolve anywhere.
bool is_numeric_loopback(const Url& url) {
  return url.host && (*url.host == "127.0.0.1" || *url.host == "[::1]" || *url.host == "::1");
}

}  // namespace

std::expected<Url, std::string> check_update_url(std::string_view address, bool test_source) {
  auto url = parse_url(address);
  if (!url) return std::unexpected(std::string(kInvalidAddress));
  const bool scheme_accepted = url->scheme == "https" || (url->scheme == "http" && test_source && is_numeric_loopback(*url));
  if (!scheme_accepted) return std::unexpected(std::string(kHttpsRequired));
  if (!url->username.empty() || !url->password.empty() || url->fragment) {
    return std::unexpected(std::string(kHttpsRequired));
  }
  return std::move(*url);
}

std::expected<Url, std::string> manifest_address(std::string_view endpoint, std::string_view channel,
                                                 bool test_source) {
  // Checked before joining, so channel text cannot add path segments.
  if (channel != "stable" && channel != "beta") return std::unexpected(std::string("无效的更新通道"));
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  return check_update_url(std::string(endpoint) + "/" + std::string(channel) + ".json", test_source);
}

}  // namespace lumetra
