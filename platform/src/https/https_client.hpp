#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumetra {

/// Settings fixed for the life of one client.
struct HttpsClientSettings {
  std::string userAgent;
  /// Bounds each single wait: for the response head, and for each read of the body.
  std::chrono::milliseconds timeout{20000};
  /// Trust anchors in PEM form replacing the built-in root list; for tests only.
  std::optional<std::filesystem::path> caFile;
};

/// One header line of a request or a response, the name as written.
using HttpHeader = std::pair<std::string, std::string>;

/// Status line and headers of the final response of a request.
struct HttpResponseHead {
  long status = 0;
  std::vector<HttpHeader> headers;
};

/// The value of the first header named `name` (ASCII case-insensitive), if any.
std::optional<std::string> find_header(const HttpResponseHead& head, std::string_view name);

/// A blocking HTTP/1.1 client over TLS: server certificates verified with host-name check, redirects
/// never followed, no proxy. One request at a time; `get` starts it, `read_body` pulls its body.
/// Not thread-safe: one client belongs to one operation on one thread. Every call blocks.
class HttpsClient {
 public:
  /// Builds a client; fails with the HTTP library's own text.
  static std::expected<HttpsClient, std::string> create(HttpsClientSettings settings);

  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  ~HttpsClient();

  /// Sends a GET for `url` with `headers` (besides the user agent) and waits for the response head.
  /// Any earlier request is abandoned. Fails with the library's text (resolve, connect, TLS, timeout).
  std::expected<HttpResponseHead, std::string> get(const std::string& url, const std::vector<HttpHeader>& headers);

  /// Fills the front of `buffer` with body bytes and returns their count, 0 at the end of the body.
  /// A broken connection or a wait beyond the timeout fails with the library's text.
  std::expected<std::size_t, std::string> read_body(std::span<std::uint8_t> buffer);

  /// Drops the current request and its connection.
  void abandon();

 private:
  struct Transfer;
  explicit HttpsClient(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

/// Reads the body of the current request to its end, but never more than `limit` bytes; a body
/// longer than that yields exactly `limit` bytes. Fails with the library's read text.
std::expected<std::string, std::string> read_body_up_to(HttpsClient& client, std::size_t limit);

}  // namespace lumetra
