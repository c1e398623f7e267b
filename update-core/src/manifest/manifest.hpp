#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lumetra {

/// One package of a release. Limits are checked by check_artifact_metadata, not while reading.
struct Artifact {
  std::string url;        ///< where the package is downloaded
  std::uint64_t bytes = 0;  ///< exact size of the package file
  std::string sha256;     ///< SHA-256 of the package as 64 lower-case hexadecimal digits
  std::string signature;  ///< base64 of the minisign signature text over the package bytes

  bool operator==(const Artifact&) const = default;
};

/// One release on one channel, as signed by the publisher. Fields in declaration order.
struct Manifest {
  std::uint32_t schema = 0;
  std::uint64_t sequence = 0;       ///< the publisher's counter of manifests on the channel
  std::string channel;              ///< "stable" or "beta"
  std::string version;              ///< Semantic Versioning text of the release
  std::string publishedAt;          ///< display text, never interpreted
  std::uint64_t expiresAt = 0;      ///< end of validity, Unix seconds
  std::string notes;                ///< release notes shown to the operator
  std::uint16_t rollout = 0;        ///< staged-rollout share in basis points
  std::string minSupportedVersion;  ///< lowest version the publisher still supports
  std::string minUpgradeFrom;       ///< lowest installed version that may upgrade directly
  std::map<std::string, Artifact> platforms;  ///< packages by platform key, ascending byte order

  bool operator==(const Manifest&) const = default;
};

/// The document the update endpoint serves for one channel.
struct Envelope {
  std::string payload;    ///< the Manifest as JSON text, exactly as signed
  std::string signature;  ///< base64 of the minisign signature text over the payload bytes
};

}  // namespace lumetra
