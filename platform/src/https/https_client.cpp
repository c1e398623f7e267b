/*
 * Runs one blocking HTTP request at a time on libcurl's multi interface and hands out the body in
 * pieces as the caller asks. `create` fixes the options on one easy handle; `get` resets the
 * request state, attaches the handle and drives it until the head is in; `read_body` drives it
 * further only when no buffered bytes are left. The curl callbacks run inside that driving, on the
 * caller's thread, and fill the head and the pending buffer. The handle must be detached before it
 * is attached again or freed.
 */
#include "https/https_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "https/root_certificates.hpp"

namespace lumetra {
namespace {

// Above this many unread body bytes the transfer is paused until the caller reads.
constexpr std::size_t kPendingLimit = 256 * 1024;
// Longest single poll, so a deadline is noticed promptly.
constexpr std::chrono::milliseconds kPollSlice{200};

using Clock = std::chrono::steady_clock;

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The result is a view into `text`. Line ends are cut only at the back, which turns the bare CR LF
// closing a head into an empty view.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<std::string> find_header(const HttpResponseHead& head, std::string_view name) {
  for (const auto& [key, value] : head.headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

// Must stay at one address: curl keeps raw pointers to this object and to `errorText`. Moving an
// `HttpsClient` moves only the owning pointer, so they remain valid.
struct HttpsClient::Transfer {
  HttpsClientSettings settings;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* requestHeaders = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};

  // State of the current request.
  bool active = false;
  bool headComplete = false;
  bool done = false;
  bool paused = false;
  CURLcode result = CURLE_OK;
  HttpResponseHead head;
  std::string pending;
  std::size_t pendingOffset = 0;
  std::optional<std::string> failure;  // a failed read, answered again to every later read

  ~Transfer() {
    detach();
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // May be called repeatedly. The header list is freed after the handle is removed, because curl
  // uses the given list during the transfer without copying it.
  void detach() {
    if (active) curl_multi_remove_handle(multi, easy);
    active = false;
    if (requestHeaders != nullptr) curl_slist_free_all(requestHeaders);
    requestHeaders = nullptr;
  }

  std::string library_text(CURLcode code) const {
    if (errorText[0] != '\0') return errorText;
    return curl_easy_strerror(code);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new status line: interim responses (100 Continue) are replaced by the final one.
      self.head = {};
      long status = 0;
      const auto blank = line.find(' ');
      // In "HTTP/1.1 200 OK" the blank is at index 8, so the three characters from index 9 give
      // 200; without a blank the status stays 0.
      if (blank != std::string_view::npos) status = std::strtol(std::string(line.substr(blank + 1, 3)).c_str(), nullptr, 10);
      self.head.status = status;
      return line.size();
    }
    const auto content = trim_blanks(line);
    if (content.empty()) {
      // A blank line ends each head, but after an interim 100 another head follows, so `get` has
      // to keep waiting. After 101 no further HTTP head comes.
      if (self.head.status >= 200 || self.head.status == 101) self.headComplete = true;
      return line.size();
    }
    const auto colon = content.find(':');
    if (colon != std::string_view::npos) {
      self.head.headers.emplace_back(std::string(content.substr(0, colon)), std::string(trim_blanks(content.substr(colon + 1))));
    }
    return line.size();
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    // Tested before the append, so `pending` can pass the limit by one chunk: with 262143 unread
    // bytes the next chunk is still taken whole. A refused chunk is not lost; curl delivers it
    // again once resumed.
    if (self.pending.size() - self.pendingOffset >= kPendingLimit) {
      self.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self.headComplete = true;
    self.pending.append(data, size * count);
    return size * count;
  }

  // Drives the transfer until `ready` holds, the transfer ends, or `deadline` passes (false).
  template <class Ready>
  bool drive_until(Ready ready, Clock::time_point deadline) {
    // `ready` is tested first, so buffered bytes are served without touching the network. A true
    // result means only that the waiting ended; callers still check for data and `result`.
    while (!ready() && !done) {
      int running = 0;
      const CURLMcode performed = curl_multi_perform(multi, &running);
      if (performed != CURLM_OK) {
        done = true;
        // Any code but CURLE_OK marks the failure for the callers; the real reason goes into the
        // buffer that `library_text` prefers.
        result = CURLE_FAILED_INIT;
        std::snprintf(errorText, sizeof errorText, "%s", curl_multi_strerror(performed));
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          done = true;
          result = message->data.result;
        }
      }
      if (ready() || done) break;
      const auto now = Clock::now();
      if (now >= deadline) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      // `left` is cut to whole milliseconds, so a remaining 0.4 ms becomes 0; the added one makes
      // that a 1 ms wait instead of a busy loop.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min(left, kPollSlice).count()) + 1, nullptr);
    }
    return true;
  }
};

HttpsClient::HttpsClient(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// Defaulted here because deleting a `Transfer` needs its full definition. A moved-from client
// holds no `Transfer`, so it may only be assigned to or destroyed.
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

std::expected<HttpsClient, std::string> HttpsClient::create(HttpsClientSettings settings) {
  ensure_curl_initialised();
  auto transfer = std::make_unique<Transfer>();
  transfer->settings = std::move(settings);
  transfer->multi = curl_multi_init();
  transfer->easy = curl_easy_init();
  if (transfer->multi == nullptr || transfer->easy == nullptr) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));

  CURL* easy = transfer->easy;
  const auto& s = transfer->settings;
  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_ERRORBUFFER, transfer->errorText);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, s.userAgent.c_str());
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "https,http");
  set(CURLOPT_PROXY, "");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  if (s.caFile) {
    set(CURLOPT_CAINFO, s.caFile->c_str());
  } else {
    const std::string_view roots = builtin_root_certificates();
    // NOCOPY makes curl read the certificates in place; they are part of the program's read-only
    // data and so outlive the handle.
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
  }
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, transfer.get());
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, transfer.get());
  if (code != CURLE_OK) return std::unexpected(transfer->library_text(code));
  return HttpsClient(std::move(transfer));
}

std::expected<HttpResponseHead, std::string> HttpsClient::get(const std::string& url,
                                                              const std::vector<HttpHeader>& headers) {
  Transfer& t = *transfer_;
  t.detach();
  t.headComplete = t.done = t.paused = false;
  t.result = CURLE_OK;
  t.head = {};
  t.pending.clear();
  t.pendingOffset = 0;
  t.failure.reset();
  // `library_text` prefers this buffer, so text left by an earlier request would be reported for
  // this one.
  t.errorText[0] = '\0';

  for (const auto& [name, value] : headers) t.requestHeaders = curl_slist_append(t.requestHeaders, (name + ": " + value).c_str());
  CURLcode code = curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
  if (code == CURLE_OK) code = curl_easy_setopt(t.easy, CURLOPT_HTTPGET, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.requestHeaders);
  if (code != CURLE_OK) return std::unexpected(t.library_text(code));
  if (const CURLMcode added = curl_multi_add_handle(t.multi, t.easy); added != CURLM_OK) {
    return std::unexpected(std::string(curl_multi_strerror(added)));
  }
  // Set only after the handle was attached, since `detach` relies on this flag alone to remove it.
  t.active = true;

  const bool in_time = t.drive_until([&] { return t.headComplete; }, Clock::now() + t.settings.timeout);
  if (!in_time) {
    abandon();
    return std::unexpected(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
  }
  if (!t.headComplete) {
    const std::string text = t.result != CURLE_OK ? t.library_text(t.result) : std::string("Empty reply from server");
    abandon();
    return std::unexpected(text);
  }
  return t.head;
}

std::expected<std::size_t, std::string> HttpsClient::read_body(std::span<std::uint8_t> buffer) {
  Transfer& t = *transfer_;
  if (t.failure) return std::unexpected(*t.failure);
  if (!t.active) return std::size_t{0};
  const auto available = [&] { return t.pending.size() > t.pendingOffset; };
  if (!available() && t.paused) {
    // Cleared before the call, because curl may run `on_body` inside it and that may set the flag
    // again.
    t.paused = false;
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }
  if (!t.drive_until(available, Clock::now() + t.settings.timeout)) {
    abandon();
    t.failure = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    return std::unexpected(*t.failure);
  }
  // An error counts only when no bytes are left, so everything that arrived before a break is
  // handed out first.
  if (!available()) {
    if (t.result != CURLE_OK) {
      const std::string text = t.library_text(t.result);
      abandon();
      t.failure = text;
      return std::unexpected(text);
    }
    return std::size_t{0};
  }
  // `buffer` must not be empty: its count of 0 would read as the end of the body.
  const std::size_t count = std::min(buffer.size(), t.pending.size() - t.pendingOffset);
  std::memcpy(buffer.data(), t.pending.data() + t.pendingOffset, count);
  t.pendingOffset += count;
  if (t.pendingOffset == t.pending.size()) {
    t.pending.clear();
    t.pendingOffset = 0;
  }
  return count;
}

// Leaves `failure` alone; `read_body` sets it afterwards, so later reads repeat the error instead
// of reporting an end.
void HttpsClient::abandon() {
  Transfer& t = *transfer_;
  t.detach();
  t.done = true;
  t.pending.clear();
  t.pendingOffset = 0;
}

std::expected<std::string, std::string> read_body_up_to(HttpsClient& client, std::size_t limit) {
  std::string body;
  std::vector<std::uint8_t> buffer(64 * 1024);
  while (body.size() < limit) {
    // Never 0 inside the loop. With a limit of 262145 and full reads, four take 65536 bytes each
    // and the fifth asks for 1.
    const std::size_t want = std::min(buffer.size(), limit - body.size());
    auto count = client.read_body(std::span(buffer).first(want));
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    body.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
  return body;
}

}  // namespace lumetra
