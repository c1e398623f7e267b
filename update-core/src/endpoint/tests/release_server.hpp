#pragma once

// A publisher for updater tests: a loopback HTTPS server with a test CA, a minisign key, and helpers
// that sign manifests and packages with the minisign command and put them on the server.

#include <map>
#include <string>

#include "config/updater_config.hpp"
#include "https/tests/test_https_server.hpp"
#include "json/json_writer.hpp"
#include "manifest/manifest.hpp"
#include "manifest/signed_manifest.hpp"
#include "signature/tests/minisign_cli.hpp"

namespace lumetra::testing {

/// SHA-256 of a file as the openssl command computes it, independent of the program's own digest.
inline std::string openssl_sha256(const std::filesystem::path& file) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = spawn_program({"openssl", "dgst", "-sha256", "-r", file.string()}, fds[1]);
  ::close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out.substr(0, 64);
}

/// A release as the publisher describes it; written out as a manifest payload by `payload_of`.
struct TestRelease {
  std::uint64_t sequence = 5;
  std::string channel = "stable";
  std::string version = "1.4.0";
  std::uint64_t expiresIn = 86400;  ///< seconds from now
  std::string notes = "修复与改进";
  std::uint16_t rollout = 10000;
  std::string minSupportedVersion = "1.0.0";
  std::string minUpgradeFrom = "1.0.0";
  std::map<std::string, Artifact> platforms;
};

inline std::string payload_of(const TestRelease& r) {
  std::string out = "{\"schema\":1,\"sequence\":" + std::to_string(r.sequence) + ",\"channel\":";
  append_json_string(out, r.channel);
  out += ",\"version\":";
  append_json_string(out, r.version);
  out += ",\"publishedAt\":\"2027-01-01\",\"expiresAt\":" + std::to_string(unix_seconds_now() + r.expiresIn) +
         ",\"notes\":";
  append_json_string(out, r.notes);
  out += ",\"rollout\":" + std::to_string(r.rollout) + ",\"minSupportedVersion\":";
  append_json_string(out, r.minSupportedVersion);
  out += ",\"minUpgradeFrom\":";
  append_json_string(out, r.minUpgradeFrom);
  out += ",\"platforms\":{";
  bool first = true;
  for (const auto& [key, a] : r.platforms) {
    if (!first) out += ",";
    first = false;
    append_json_string(out, key);
    out += ":{\"url\":";
    append_json_string(out, a.url);
    out += ",\"bytes\":" + std::to_string(a.bytes) + ",\"sha256\":";
    append_json_string(out, a.sha256);
    out += ",\"signature\":";
    append_json_string(out, a.signature);
    out += "}";
  }
  return out + "}}";
}

class ReleaseServer {
 public:
  /// `plain` serves over plain HTTP, for the test-source rule.
  explicit ReleaseServer(bool plain = false)
      : certificate_(authority_.server_certificate("loopback", "IP:127.0.0.1")), server_(certificate_, plain) {
    std::filesystem::create_directories(server_.root() / "updates");
    std::filesystem::create_directories(server_.root() / "packages");
  }

  /// The configuration a test build would carry: this server's endpoint, the test key and CA.
  UpdaterConfig config() const { return {server_.url("/updates"), key_.public_key(), false, authority_.ca_file()}; }

  /// Signs `release` and serves it as the manifest of its channel.
  void publish(const TestRelease& release) const { publish_payload(release.channel, payload_of(release)); }

  /// Serves `payload` signed by the test key as the manifest of `channel`.
  void publish_payload(const std::string& channel, const std::string& payload) const {
    std::string body = "{\"payload\":";
    append_json_string(body, payload);
    body += ",\"signature\":";
    append_json_string(body, key_.signature(payload));
    body += "}";
    put_file(server_.root() / "updates" / (channel + ".json"), body);
  }

  /// Serves `content` as the package `name`, signed by `signer` (the test key by default).
  Artifact add_package(const std::string& name, const std::string& content, const MinisignKey* signer = nullptr) const {
    const auto path = server_.root() / "packages" / name;
    put_file(path, content);
    return Artifact{server_.url("/packages/" + name), content.size(), openssl_sha256(path),
                    (signer != nullptr ? *signer : key_).signature(content)};
  }

  const TestHttpsServer& server() const { return server_; }
  const MinisignKey& key() const { return key_; }

 private:
  TestCertificateAuthority authority_;
  std::filesystem::path certificate_;
  TestHttpsServer server_;
  MinisignKey key_;
};

}  // namespace lumetra::testing
