/*
 * Checks the manifest fetch end to end against a loopback server that serves signed envelopes.
 * Tests publish a release, sometimes alter the served file, the answers or the configuration, and
 * compare the single string that fetch() makes of the outcome. The server's request list shows
 * what was sent, or that a refusal came before any traffic.
 */
#include "endpoint/manifest_fetch.hpp"

#include <gtest/gtest.h>

#include "endpoint/tests/release_server.hpp"

namespace lumetra {
namespace {

using testing::ReleaseServer;
using testing::TestRelease;

constexpr std::string_view kUnreachable = "无法连接更新服务，请检查网络后重试";

// The package itself is not downloaded in these tests, so its entry has to be acceptable in form
// alone.
TestRelease release_with_package() {
  TestRelease release;
  release.platforms["linux-x86_64"] = Artifact{"https://example.com/p.bin", 10, std::string(64, 'a'), "c2ln"};
  return release;
}

// Folds success and failure into one string, so an unexpected error text shows up directly in a
// failed comparison.
std::string fetch(const UpdaterConfig& config, std::string_view channel = "stable", std::uint64_t floor = 0) {
  const auto manifest = fetch_signed_manifest(config, channel, floor);
  return manifest ? "version " + manifest->version : manifest.error();
}

class ManifestFetch : public ::testing::Test {
 protected:
  // Built anew for each test, so request lists and rules start empty.
  ReleaseServer publisher_;
};

TEST_F(ManifestFetch, FetchesAndAcceptsTheChannelsSignedManifestWithTheUpdaterHeaders) {
  publisher_.publish(release_with_package());
  EXPECT_EQ(fetch(publisher_.config()), "version 1.4.0");

  const auto requests = publisher_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\"path\": \"/updates/stable.json\""), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("\"User-Agent\": \"VQK-Lumetra-Updater/1\""), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("\"Cache-Control\": \"no-cache\""), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("Range"), std::string::npos) << requests[0];
}

TEST_F(ManifestFetch, TrailingSlashesOfTheEndpointAreDroppedFromTheAddress) {
  TestRelease release = release_with_package();
  release.channel = "beta";
  publisher_.publish(release);
  UpdaterConfig config = publisher_.config();
  // The endpoint now ends in "/updates//", yet the path must come out as "/updates/beta.json".
  config.endpoint += "//";
  EXPECT_EQ(fetch(config, "beta"), "version 1.4.0");
  ASSERT_EQ(publisher_.server().requests().size(), 1u);
  EXPECT_NE(publisher_.server().requests()[0].find("\"path\": \"/updates/beta.json\""), std::string::npos);
}

TEST_F(ManifestFetch, RefusesBeforeAnyNetworkAccess) {
  UpdaterConfig plain_http = publisher_.config();
  plain_http.endpoint = "http://127.0.0.1:" + std::to_string(publisher_.server().port()) + "/updates";
  // Channel names are case-sensitive: "Stable" is refused although "stable" is valid.
  EXPECT_EQ(fetch(publisher_.config(), "Stable"), "无效的更新通道");
  EXPECT_EQ(fetch(plain_http), "更新地址必须使用 HTTPS（测试仅允许数字回环地址 HTTP）");
  EXPECT_TRUE(publisher_.server().requests().empty());
}

TEST_F(ManifestFetch, MapsServerAnswersToTheOperatorsTexts) {
  publisher_.publish(release_with_package());
  const auto& server = publisher_.server();
  // One entry answers each fetch. The 301 is outside the 400 to 599 range, so its body "moved"
  // goes on to verification and fails there as a malformed manifest.
  server.set_rules(R"({"/updates/stable.json": [
      {"status": 404}, {"status": 503, "body": "down"},
      {"status": 301, "headers": {"Location": "/elsewhere.json"}, "body": "moved"}]})");
  EXPECT_EQ(fetch(publisher_.config()), "更新服务暂不可用");
  EXPECT_EQ(fetch(publisher_.config()), "更新服务暂不可用");
  EXPECT_EQ(fetch(publisher_.config()), "版本清单格式无效") << "a redirect is not followed";
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(ManifestFetch, ABodyOfTheLimitIsReadAndOneByteMoreIsTooLarge) {
  const std::string payload = testing::payload_of(release_with_package());
  publisher_.publish_payload("stable", payload);
  const auto file = publisher_.server().root() / "updates" / "stable.json";
  const std::string envelope = testing::slurp(file);

  // White space after the envelope is allowed, so the signed document can be padded to any size.
  testing::put_file(file, envelope + std::string(kManifestLimit - envelope.size(), ' '));
  EXPECT_EQ(fetch(publisher_.config()), "version 1.4.0");
  testing::put_file(file, envelope + std::string(kManifestLimit + 1 - envelope.size(), ' '));
  // The declared length and the read limit both lead to this text, so the test does not tell them
  // apart.
  EXPECT_EQ(fetch(publisher_.config()), "版本清单过大");
}

TEST_F(ManifestFetch, RefusesAManifestTheSignatureOrTheAcceptanceRulesReject) {
  const std::string payload = testing::payload_of(release_with_package());
  const auto file = publisher_.server().root() / "updates" / "stable.json";
  testing::MinisignKey stranger;
  // Built by hand because publish_payload signs with the publisher's own key. The payload is
  // valid, so the signature is the sole reason for refusal.
  std::string forged = "{\"payload\":";
  append_json_string(forged, payload);
  forged += ",\"signature\":";
  append_json_string(forged, stranger.signature(payload));
  testing::put_file(file, forged + "}");
  EXPECT_EQ(fetch(publisher_.config()), "只接受预哈希签名");

  publisher_.publish(release_with_package());
  // The release has the default sequence 5, one below the floor of 6.
  EXPECT_EQ(fetch(publisher_.config(), "stable", 6), "版本清单已过期、降序或不兼容") << "sequence below the floor";
}

TEST_F(ManifestFetch, AServerThatCannotBeReachedOrTrustedIsUnreachable) {
  publisher_.publish(release_with_package());
  UpdaterConfig untrusted = publisher_.config();
  // Without the test CA the client falls back to the built-in roots, which do not vouch for this
  // server, so the connection fails before an HTTP answer.
  untrusted.testCaFile.reset();
  EXPECT_EQ(fetch(untrusted), kUnreachable);

  UpdaterConfig closed = publisher_.config();
  closed.endpoint = "https://127.0.0.1:1/updates";
  EXPECT_EQ(fetch(closed), kUnreachable);
}

TEST(ManifestFetchTestSource, PlainHttpOnTheLoopbackAddressIsAdmittedOnlyWithTheTestSwitch) {
  ReleaseServer plain(/*plain=*/true);
  TestRelease release = release_with_package();
  release.platforms.at("linux-x86_64").url = plain.server().url("/packages/p.run");
  plain.publish(release);
  UpdaterConfig config = plain.config();
  EXPECT_EQ(fetch(config), "更新地址必须使用 HTTPS（测试仅允许数字回环地址 HTTP）");
  config.testSource = true;
  EXPECT_EQ(fetch(config), "version 1.4.0");
  // Two fetches but one request: the refused one sent nothing.
  EXPECT_EQ(plain.server().requests().size(), 1u);
}

}  // namespace
}  // namespace lumetra
