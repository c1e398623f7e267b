/*
 * Gets a channel's manifest in one request and hands the body to verify_signed_manifest, whose
 * verdict is the result. The address and client are settled before any traffic, and size is
 * limited twice: by the declared length, then by the bytes read. Failures come back as texts,
 * without a retry.
 */
#include "endpoint/manifest_fetch.hpp"

#include <charconv>

#include "endpoint/update_client.hpp"
#include "manifest/signed_manifest.hpp"
#include "url/update_url.hpp"

namespace lumetra {
namespace {

constexpr std::string_view kUnreachable = "无法连接更新服务，请检查网络后重试";
constexpr std::string_view kUnavailable = "更新服务暂不可用";
constexpr std::string_view kTooLarge = "版本清单过大";

// A declared length beyond the limit is refused before any of the body is read.
bool declares_more_than(const HttpResponseHead& head, std::size_t limit) {
  // An absent, malformed or overflowing length counts as not declared; the limit on the read below
  // still applies.
  const auto length = find_header(head, "Content-Length");
  if (!length) return false;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
  return error == std::errc() && end == length->data() + length->size() && value > limit;
}

}  // namespace

std::expected<Manifest, std::string> fetch_signed_manifest(const UpdaterConfig& config, std::string_view channel,
                                                           std::uint64_t floor) {
  const auto address = manifest_address(config.endpoint, channel, config.testSource);
  if (!address) return std::unexpected(address.error());

  auto client = build_update_client(kManifestTimeoutSeconds, config.testCaFile);
  if (!client) return std::unexpected(client.error());

  const auto head = client->get(serialize_url(*address), {{"Cache-Control", "no-cache"}});
  if (!head) return std::unexpected(std::string(kUnreachable));
  if (head->status >= 400 && head->status <= 599) return std::unexpected(std::string(kUnavailable));
  if (declares_more_than(*head, kManifestLimit)) return std::unexpected(std::string(kTooLarge));

  // Asking for 262145 bytes, one over the limit, tells a body of exactly 262144 from a longer one.
  const auto body = read_body_up_to(*client, kManifestLimit + 1);
  if (!body) return std::unexpected(body.error());
  if (body->size() > kManifestLimit) return std::unexpected(std::string(kTooLarge));

  return verify_signed_manifest(config, *body, channel, floor);
}

}  // namespace lumetra
