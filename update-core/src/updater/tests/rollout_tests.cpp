/*
 * Fixes the rollout arithmetic with known buckets and a table of decisions, so that a change which
 * would move installations between buckets fails here.
 */
#include "updater/rollout.hpp"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(Rollout, TheBucketIsTheTopOfTheKeysDigestSpreadOverTenThousand) {
  EXPECT_EQ(rollout_key("1700000000-1234", "stable", "1.4.0"), "1700000000-1234:stable:1.4.0");
  // Buckets worked out independently from the SHA-256 of each key.
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"1700000000-1234:stable:1.4.0", 420},  // digest 0a c2 d5 fe …
      {"a:beta:2.0.0", 53},
      {"1-1:stable:1.4.0+build.1", 4652},
      {"x:stable:1.5.0-rc.1", 3305},
  };
  // A change to the separator, the hash or the scaling would shift these numbers and redraw which
  // installations get a staged release.
  for (const auto& [key, bucket] : cases) EXPECT_EQ(rollout_bucket(key), bucket) << key;
}

TEST(Rollout, OffersANewerReleaseInsideItsShareOrBelowTheMinimum) {
  struct Case {
    bool newer;
    std::uint16_t bucket;
    std::uint16_t rollout;
    bool belowMinimum;
    bool offered;
  };
  // The share is an exclusive limit: bucket 420 needs a rollout of at least 421, 0 admits nobody
  // and 10000 admits even bucket 9999. Being below the minimum overrides the share but not the
  // need for a newer version, as the last row shows.
  const Case cases[] = {
      // newer bucket rollout below  offered
      {true,   420,   420,    false, false},
      {true,   420,   421,    false, true},
      {true,   0,     0,      false, false},
      {true,   0,     1,      false, true},
      {true,   9999,  10000,  false, true},
      {true,   9999,  0,      true,  true},
      {false,  0,     10000,  false, false},
      {false,  0,     10000,  true,  false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(release_offered(c.newer, c.bucket, c.rollout, c.belowMinimum), c.offered)
        << c.newer << " " << c.bucket << " " << c.rollout << " " << c.belowMinimum;
  }
}

}  // namespace
}  // namespace lumetra
