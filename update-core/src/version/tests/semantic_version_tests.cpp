/*
 * Tests the parser and the ordering through the two public functions alone. Error cases compare
 * the whole message text, so a change of wording in the parser fails them. Ordering cases are
 * parsed first, which makes them depend on the parser as well.
 */
#include "version/semantic_version.hpp"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

// Folds both outcomes into one string, so that accepted and refused texts fit in the same table;
// "ok" stands for success.
std::string parse_error(std::string_view text) {
  const auto version = parse_semantic_version(text);
  return version ? "ok" : version.error();
}

// For texts that must parse: value() throws on an error, which fails the test instead of comparing
// a default version.
SemanticVersion v(std::string_view text) { return parse_semantic_version(text).value(); }

TEST(SemanticVersion, ReadsTheParts) {
  // Uses the largest 64-bit number as the major version to show that the limit itself is accepted,
  // and "007" to show that build metadata keeps its zeros as written.
  const auto version = v("18446744073709551615.0.7-beta.2+build.007");
  EXPECT_EQ(version.major, 18446744073709551615u);
  EXPECT_EQ(version.minor, 0u);
  EXPECT_EQ(version.patch, 7u);
  EXPECT_EQ(version.preRelease, "beta.2");
  EXPECT_EQ(version.buildMetadata, "build.007");
  EXPECT_EQ(v("1.4.0").preRelease, "");
}

TEST(SemanticVersion, NamesTheFirstFaultWithTheParsersMessage) {
  // Several rows are pairs around one rule, such as "1.2.3-01" refused and "1.2.3+01" accepted.
  // The row with a NUL passes its length of 5, because a view built from the bare literal would
  // stop before that character.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "empty string, expected a semver version"},
      {"v1.5.0", "unexpected character 'v' while parsing major version number"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"1x", "unexpected character 'x' after major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.x", "unexpected character 'x' while parsing patch version number"},
      {"1.2.\xe6\x97\xa5", "unexpected character '\xe6\x97\xa5' while parsing patch version number"},
      {std::string_view("1.2.\0", 5), "unexpected character '\\0' while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.00.3", "invalid leading zero in minor version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-rc.01", "invalid leading zero in pre-release identifier"},
      {"1.2.3+01", "ok"},
      {"1.2.3-0a", "ok"},
      {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3-a+", "empty identifier segment in build metadata"},
      {"1.2.3+b.", "empty identifier segment in build metadata"},
      {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
      {"1.2.3+b+c", "unexpected character '+' after build metadata"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed text shows which row failed.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_error(text), expected) << text;
}

TEST(SemanticVersion, OrdersByPrecedenceThenBuildMetadata) {
  // Each entry ranks strictly below the next.
  const char* ascending[] = {
      "0.9.99",      "1.0.0-0",        "1.0.0-1",        "1.0.0-2",      "1.0.0-10",     "1.0.0-99999999999999999999",
      "1.0.0-A",     "1.0.0-a",        "1.0.0-a.1",      "1.0.0-a.b",    "1.4.0-beta.2", "1.4.0-beta.10",
      "1.4.0-rc.1",  "1.4.0",          "1.4.0+1",        "1.4.0+2",      "1.4.0+10",     "1.4.0+a",
      "1.4.0+build", "1.4.0+build.1",  "1.4.0+build.7",  "1.4.0+build.007", "1.4.0+build.a", "1.4.1",
      "1.10.0",      "2.0.0",
  };
  // The bound i + 1 keeps the second index inside the array. Each neighbouring pair is compared in
  // both directions, so an ordering that isn't symmetric fails too.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(compare_versions(v(ascending[i]), v(ascending[i + 1])), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_versions(v(ascending[i + 1]), v(ascending[i])), std::strong_ordering::greater)
        << ascending[i + 1] << " > " << ascending[i];
  }
  // The strictly ascending list can't cover equality, so it is checked separately with both
  // optional parts present.
  EXPECT_EQ(compare_versions(v("1.4.0-rc.1+b"), v("1.4.0-rc.1+b")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace lumetra
