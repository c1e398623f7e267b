/*
 * Bundles the shared user agent, the caller's timeout and the optional test CA into
 * HttpsClientSettings and returns whatever HttpsClient::create yields, error included.
 */
#include "endpoint/update_client.hpp"

namespace lumetra {

std::expected<HttpsClient, std::string> build_update_client(std::uint64_t timeout_seconds,
                                                            const std::optional<std::filesystem::path>& test_ca_file) {
  return HttpsClient::create(HttpsClientSettings{
      kUpdaterUserAgent, std::chrono::seconds(static_cast<std::chrono::seconds::rep>(timeout_seconds)), test_ca_file});
}

}  // namespace lumetra
