/*
 * Checks the acceptance rules by starting from a manifest that passes and changing just what a
 * table row needs, so a refusal points to one rule. Two further tests damage several fields at
 * once to pin the order of the rules, and move the times to the end of the 64-bit range. The
 * current time is a constant passed to the check, so no result depends on the clock.
 */
#include "acceptance/manifest_acceptance.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace lumetra {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::string_view kRefused = "版本清单已过期、降序或不兼容";
constexpr std::string_view kBadPackage = "更新包元数据无效";

// Passes every package rule: the digest is 64 lower-case hex digits, and of the signature only the
// length is examined.
Artifact good_artifact() {
  return Artifact{"https://example.com/p.bin", 1024, std::string(64, 'a'), "c2lnbmF0dXJl"};
}

// The baseline of all the tests, acceptable on "stable" at kNow with a floor up to 5. Version
// 1.5.0 lies above both minimum versions and the expiry is one day ahead, so a row can move one
// value without tripping a second rule.
Manifest good_manifest() {
  Manifest m;
  m.schema = 1;
  m.sequence = 5;
  m.channel = "stable";
  m.version = "1.5.0";
  m.publishedAt = "2027-01-15";
  m.expiresAt = kNow + 86400;
  m.notes = "notes";
  m.rollout = 10000;
  m.minSupportedVersion = "1.0.0";
  m.minUpgradeFrom = "1.2.0";
  m.platforms["linux-x86_64"] = good_artifact();
  return m;
}

// One row: `change` edits a fresh good manifest, which is then checked with the row's channel and
// floor.
struct Case {
  const char* rule;
  std::function<void(Manifest&)> change;
  // The channel asked for by the caller, separate from the manifest's own, so a row can make the
  // two differ.
  std::string_view channel;
  std::uint64_t floor;
  std::string_view expected;  // "ok" or the refusal
};

TEST(ManifestAcceptance, AppliesOneRuleAtATime) {
  // operator[] creates an empty Artifact for an unknown key, which lets a row add a platform
  // through the same helper.
  const auto at = [](Manifest& m, std::string_view key) -> Artifact& { return m.platforms[std::string(key)]; };
  // Limits come in pairs, the last accepted value and the first refused one, such as rollout 10000
  // and 10001. The floor rows leave the sequence at 5 and move the floor from 5 to 6. The
  // "nightly" row sets both channels so that they match and only the list of known channels can
  // refuse it. The build metadata rows show that 1.4.0+build.7 ranks above 1.4.0 in this
  // comparison.
  const Case cases[] = {
      {"a well-formed manifest", [](Manifest&) {}, "stable", 0, "ok"},
      {"version parses", [](Manifest& m) { m.version = "v1.5.0"; }, "stable", 0,
       "unexpected character 'v' while parsing major version number"},
      {"minSupportedVersion parses", [](Manifest& m) { m.minSupportedVersion = "1.0"; }, "stable", 0,
       "unexpected end of input while parsing minor version number"},
      {"minUpgradeFrom parses", [](Manifest& m) { m.minUpgradeFrom = ""; }, "stable", 0,
       "empty string, expected a semver version"},
      {"schema is 1", [](Manifest& m) { m.schema = 2; }, "stable", 0, kRefused},
      {"channel matches byte for byte", [](Manifest& m) { m.channel = "Stable"; }, "stable", 0, kRefused},
      {"channel asked for exists", [](Manifest& m) { m.channel = "nightly"; }, "nightly", 0, kRefused},
      {"sequence equal to the floor", [](Manifest&) {}, "stable", 5, "ok"},
      {"sequence below the floor", [](Manifest&) {}, "stable", 6, kRefused},
      {"sequence 0 with floor 0", [](Manifest& m) { m.sequence = 0; }, "stable", 0, kRefused},
      {"rollout 10000", [](Manifest& m) { m.rollout = 10000; }, "stable", 0, "ok"},
      {"rollout 10001", [](Manifest& m) { m.rollout = 10001; }, "stable", 0, kRefused},
      {"notes of 32000 bytes", [](Manifest& m) { m.notes = std::string(32000, 'n'); }, "stable", 0, "ok"},
      {"notes of 10667 three-byte characters",
       [](Manifest& m) {
         m.notes.clear();
         // 10667 * 3 = 32001 bytes, one over the limit, although the number of characters is far
         // below it.
         for (int i = 0; i < 10667; ++i) m.notes += "日";
       },
       "stable", 0, kRefused},
      {"no platforms", [](Manifest& m) { m.platforms.clear(); }, "stable", 0, kRefused},
      {"expiresAt equal to now", [](Manifest& m) { m.expiresAt = kNow; }, "stable", 0, kRefused},
      {"expiresAt 366 days ahead", [](Manifest& m) { m.expiresAt = kNow + 31622400; }, "stable", 0, "ok"},
      {"expiresAt a second further", [](Manifest& m) { m.expiresAt = kNow + 31622401; }, "stable", 0, kRefused},
      {"minSupportedVersion equal to version", [](Manifest& m) { m.minSupportedVersion = "1.5.0"; }, "stable", 0, "ok"},
      {"minSupportedVersion above version", [](Manifest& m) { m.minSupportedVersion = "1.5.1"; }, "stable", 0, kRefused},
      {"build metadata below", [](Manifest& m) { m.minSupportedVersion = "1.4.0", m.version = "1.4.0+build.7"; }, "stable",
       0, "ok"},
      {"build metadata above", [](Manifest& m) { m.minSupportedVersion = "1.4.0+build.7", m.version = "1.4.0"; },
       "stable", 0, kRefused},
      {"minUpgradeFrom above version", [](Manifest& m) { m.minUpgradeFrom = "1.5.1"; }, "stable", 0, kRefused},
      {"pre-release on beta", [](Manifest& m) { m.version = "1.5.0-rc.1", m.channel = "beta"; }, "beta", 0, "ok"},
      {"pre-release on stable", [](Manifest& m) { m.version = "1.5.0-rc.1"; }, "stable", 0, kRefused},
      {"package of 0 bytes", [&](Manifest& m) { at(m, "linux-x86_64").bytes = 0; }, "stable", 0, kBadPackage},
      {"package of 512 MiB", [&](Manifest& m) { at(m, "linux-x86_64").bytes = 536870912; }, "stable", 0, "ok"},
      {"package over 512 MiB", [&](Manifest& m) { at(m, "linux-x86_64").bytes = 536870913; }, "stable", 0, kBadPackage},
      {"sha256 upper case", [&](Manifest& m) { at(m, "linux-x86_64").sha256 = std::string(64, 'A'); }, "stable", 0,
       kBadPackage},
      {"sha256 of 63 digits", [&](Manifest& m) { at(m, "linux-x86_64").sha256 = std::string(63, 'a'); }, "stable", 0,
       kBadPackage},
      {"sha256 of 65 digits", [&](Manifest& m) { at(m, "linux-x86_64").sha256 = std::string(65, 'a'); }, "stable", 0,
       kBadPackage},
      {"sha256 not hexadecimal", [&](Manifest& m) { at(m, "linux-x86_64").sha256 = std::string(64, 'g'); }, "stable", 0,
       kBadPackage},
      {"signature of 4096 bytes", [&](Manifest& m) { at(m, "linux-x86_64").signature = std::string(4096, 'A'); },
       "stable", 0, "ok"},
      {"signature of 4097 bytes", [&](Manifest& m) { at(m, "linux-x86_64").signature = std::string(4097, 'A'); },
       "stable", 0, kBadPackage},
      {"faulty package of another platform",
       [&](Manifest& m) {
         // Starts from a valid package so that the size is its only fault; the Linux package stays
         // valid, which proves that the other platform is examined too.
         at(m, "other-platform") = good_artifact();
         at(m, "other-platform").bytes = 0;
       },
       "stable", 0, kBadPackage},
      {"package address is not examined here", [&](Manifest& m) { at(m, "linux-x86_64").url = "ftp://x"; }, "stable", 0,
       "ok"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so no change carries over to the next.
    Manifest manifest = good_manifest();
    c.change(manifest);
    const auto result = check_manifest_acceptable(manifest, c.channel, c.floor, kNow);
    // Success is mapped to "ok" so that accepted and refused rows share one comparison; the rule's
    // name identifies a failing row.
    EXPECT_EQ(result ? std::string("ok") : result.error(), c.expected) << c.rule;
  }
}

// Plants three faults at once and repairs them in the order they are checked, so each call
// uncovers the next message.
TEST(ManifestAcceptance, ReportsTheFirstFailingRule) {
  Manifest manifest = good_manifest();
  manifest.minUpgradeFrom = "x";          // version parsing comes first
  manifest.schema = 2;                    // then the manifest rules
  manifest.platforms["linux-x86_64"].bytes = 0;  // then the packages
  const auto first = check_manifest_acceptable(manifest, "stable", 0, kNow);
  EXPECT_EQ(first.error(), "unexpected character 'x' while parsing major version number");
  // The versions parse again, so schema 2 is refused while the empty package is still unseen.
  manifest.minUpgradeFrom = "1.0.0";
  EXPECT_EQ(check_manifest_acceptable(manifest, "stable", 0, kNow).error(), kRefused);
  // Only the package of 0 bytes is left to refuse.
  manifest.schema = 1;
  EXPECT_EQ(check_manifest_acceptable(manifest, "stable", 0, kNow).error(), kBadPackage);
}

// Guards the form of the validity rule: it subtracts `now` from the expiry. Adding the limit to a
// `now` of UINT64_MAX - 1 would wrap around and refuse a manifest that is still valid.
TEST(ManifestAcceptance, DoesNotOverflowNearTheEndOfTime) {
  Manifest manifest = good_manifest();
  manifest.expiresAt = UINT64_MAX;
  // Valid for one more second, well within the limit.
  EXPECT_EQ(check_manifest_acceptable(manifest, "stable", 0, UINT64_MAX - 1).has_value(), true);
  // The difference is UINT64_MAX seconds here, far over 366 days, and must not be mistaken for a
  // small number.
  EXPECT_EQ(check_manifest_acceptable(manifest, "stable", 0, 0).error(), kRefused);
}

}  // namespace
}  // namespace lumetra
