/*
 * Checks the HTTPS client against a real TLS server on the loopback address, covering certificate
 * checks, redirects, the body limit, broken connections and timeouts. The certificates are made
 * once for the suite, while each test starts its own server and so has its own files, rules and
 * request log. Tests place files or rules first, then send the request and compare the client's
 * result with what the server logged.
 */
#include "https/https_client.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "https/tests/test_https_server.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;
using testing::TestCertificateAuthority;
using testing::TestHttpsServer;

class HttpsClientTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object is built, which matters because `server_` dereferences
  // `certificate_` when it is constructed. Sharing the certificates spares running openssl for
  // each test.
  static void SetUpTestSuite() {
    authority_ = new TestCertificateAuthority();
    certificate_ = new std::filesystem::path(authority_->server_certificate("loopback", "IP:127.0.0.1"));
  }
  static void TearDownTestSuite() {
    delete certificate_;
    delete authority_;
  }

  HttpsClient client(std::chrono::milliseconds timeout = 5s, bool trust_test_ca = true) const {
    HttpsClientSettings settings{"Lumetra-Test/1", timeout, std::nullopt};
    if (trust_test_ca) settings.caFile = authority_->ca_file();
    auto made = HttpsClient::create(settings);
    // A gtest ASSERT can't be used in a function that returns a value, so a failed setup is thrown
    // and fails the test.
    if (!made) throw std::runtime_error(made.error());
    return std::move(*made);
  }

  static inline TestCertificateAuthority* authority_ = nullptr;
  static inline std::filesystem::path* certificate_ = nullptr;
  TestHttpsServer server_{*certificate_};
};

TEST_F(HttpsClientTest, FetchesAFileOverTlsWithTheUserAgentAndTheGivenHeaders) {
  testing::put_file(server_.root() / "hello.txt", "hello over tls");
  auto c = client();
  const auto head = c.get(server_.url("/hello.txt"), {{"Cache-Control", "no-cache"}});
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  // "hello over tls" is 14 bytes long; the lower-case name also exercises the case-insensitive
  // lookup.
  EXPECT_EQ(find_header(*head, "content-length"), "14");
  const auto body = read_body_up_to(c, 1000);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "hello over tls");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\"User-Agent\": \"Lumetra-Test/1\""), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("\"Cache-Control\": \"no-cache\""), std::string::npos) << requests[0];
}

TEST_F(HttpsClientTest, RefusesAServerThatTheBuiltInRootsDoNotVouchFor) {
  testing::put_file(server_.root() / "hello.txt", "hello");
  auto c = client(5s, /*trust_test_ca=*/false);
  const auto head = c.get(server_.url("/hello.txt"), {});
  ASSERT_FALSE(head);
  EXPECT_NE(head.error().find("certificate"), std::string::npos) << head.error();
  // An empty log shows that the handshake failed before the request, with its path and headers,
  // was sent.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpsClientTest, RefusesACertificateIssuedForAnotherAddress) {
  const auto other = authority_->server_certificate("elsewhere", "IP:127.0.0.2");
  TestHttpsServer impostor(other);
  testing::put_file(impostor.root() / "hello.txt", "hello");
  auto c = client();
  const auto head = c.get(impostor.url("/hello.txt"), {});
  ASSERT_FALSE(head);
  EXPECT_TRUE(impostor.requests().empty());
}

TEST_F(HttpsClientTest, HandsARedirectBackWithoutFollowingIt) {
  server_.set_rules(R"({"/old": [{"status": 301, "headers": {"Location": "/new"}, "body": "moved"}]})");
  testing::put_file(server_.root() / "new", "new place");
  auto c = client();
  const auto head = c.get(server_.url("/old"), {});
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 301);
  EXPECT_EQ(find_header(*head, "Location"), "/new");
  EXPECT_EQ(read_body_up_to(c, 100).value_or("?"), "moved");
  // Following the redirect would have logged a second request, for "/new".
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(HttpsClientTest, ReadsNoMoreThanTheLimitOfALongBody) {
  testing::put_file(server_.root() / "big", std::string(300000, 'b'));
  auto c = client();
  ASSERT_TRUE(c.get(server_.url("/big"), {}));
  // The file has 300000 bytes, so the read has to stop at the limit and not at the end of the
  // body.
  const auto body = read_body_up_to(c, 262145);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->size(), 262145u);
}

TEST_F(HttpsClientTest, AConnectionDroppedMidBodyFailsTheReadAfterTheBytesThatArrived) {
  testing::put_file(server_.root() / "pkg", std::string(100000, 'p'));
  server_.set_rules(R"({"/pkg": [{"dropAfter": 40000}]})");
  auto c = client();
  ASSERT_TRUE(c.get(server_.url("/pkg"), {}));
  std::vector<std::uint8_t> buffer(65536);
  std::size_t received = 0;
  std::expected<std::size_t, std::string> read;
  while ((read = c.read_body(buffer)) && *read > 0) received += *read;
  ASSERT_FALSE(read);
  EXPECT_EQ(received, 40000u);
  EXPECT_FALSE(c.read_body(buffer)) << "a failed body stays failed";
}

TEST_F(HttpsClientTest, TheTimeoutBoundsTheWaitForTheHeadAndEachBodyRead) {
  testing::put_file(server_.root() / "slow", std::string(5000, 's'));
  // One rule serves each request in turn: the first gets its head only after 6 s, the second gets
  // 1000 bytes and then a stall.
  server_.set_rules(R"({"/slow": [{"headDelay": 6}, {"dropAfter": 1000, "stall": 6}]})");
  auto c = client(1s);

  auto started = std::chrono::steady_clock::now();
  const auto no_head = c.get(server_.url("/slow"), {});
  ASSERT_FALSE(no_head);
  EXPECT_EQ(no_head.error(), "Timeout was reached");
  // The bound of 4 s lies between the client's 1 s timeout and the server's 6 s delay, so waiting
  // the server out would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

  // Uses the same client again, which shows that a timed-out request leaves it ready for the next
  // one.
  ASSERT_TRUE(c.get(server_.url("/slow"), {}));
  started = std::chrono::steady_clock::now();
  const auto body = read_body_up_to(c, 10000);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "Timeout was reached");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

TEST_F(HttpsClientTest, ANonListeningPortFailsWithTheLibrarysText) {
  auto c = client();
  const auto head = c.get("https://127.0.0.1:1/", {});
  ASSERT_FALSE(head);
  EXPECT_FALSE(head.error().empty());
}

}  // namespace
}  // namespace lumetra
