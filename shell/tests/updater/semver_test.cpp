/*
 * Checks how version texts are parsed, printed and ordered. Most tests turn text into a Version
 * through one helper and compare the results under two orders: precedence, which ignores build
 * metadata, and release order, which uses it as the last tie-break. Equality is held to the
 * release order, so two versions are equal exactly when that order finds no difference. The
 * parsing tests cover the strict form and the looser release form, which accepts leading "v"
 * letters.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace shell::updater {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The error text is
// read only when parsing failed, and the test then goes on with a default Version.
Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error();
  return parsed.value_or(Version{});
}

// The precedence example list of semver.org 2.0.0, section 11, in ascending order.
TEST(SemVer, FollowsTheStandardsPrecedenceList) {
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",            "1.9.0",      "1.10.0",
                             "1.11.0",        "2.0.0",         "2.1.0",            "2.1.1"};
  const auto n = std::size(ascending);
  // Every pair is compared in both directions and each entry with itself, so the expected result
  // is simply the order of the indexes: 1.9.0 at 8 and 1.10.0 at 9 must give less.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      EXPECT_EQ(precedence(v(ascending[i]), v(ascending[j])), i <=> j) << ascending[i] << " vs " << ascending[j];
}

TEST(SemVer, ComparesIdentifiersByKind) {
  // The long numeric identifiers do not fit in 64 bits, so they must be compared without
  // converting them to an integer. The major version 18446744073709551615 is the largest that does
  // fit.
  const struct {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  } cases[] = {
      {"1.0.0-2", "1.0.0-10", std::strong_ordering::less},         // numerically, not as text
      {"1.0.0-99", "1.0.0-a", std::strong_ordering::less},         // numeric below alphanumeric
      {"1.0.0-Z", "1.0.0-a", std::strong_ordering::less},          // ASCII order
      {"1.0.0-1a", "1.0.0-2", std::strong_ordering::greater},      // "1a" is alphanumeric
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", std::strong_ordering::less},
      {"1.0.0+build.1", "1.0.0+build.2", std::strong_ordering::equal},  // metadata ignored
      {"1.0.0-rc.1+a", "1.0.0-rc.1", std::strong_ordering::equal},
      {"18446744073709551615.0.0", "1.0.0", std::strong_ordering::greater},
  };
  for (const auto& c : cases) EXPECT_EQ(precedence(v(c.a), v(c.b)), c.expected) << c.a << " vs " << c.b;
}

// Releases are offered by precedence and then by build metadata, so "0.1.4+2" follows "0.1.4".
TEST(SemVer, ReleaseOrderComparesBuildMetadataLast) {
  // Numbers decide before text does: +007 is below +8 because 7 < 8, while +7 and +007 are the
  // same number and only then does the text break the tie.
  const struct {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  } cases[] = {
      {"0.1.4+2", "0.1.4", std::strong_ordering::greater},          // none below any
      {"0.1.4+2", "0.1.4+10", std::strong_ordering::less},          // numerically, not as text
      {"0.1.4+a", "0.1.4+9", std::strong_ordering::greater},        // numeric below alphanumeric
      {"1.0.0+Z", "1.0.0+a", std::strong_ordering::less},           // ASCII order
      {"0.1.4+b.1", "0.1.4+b.1.0", std::strong_ordering::less},     // the shorter list first
      {"0.1.4+7", "0.1.4+007", std::strong_ordering::less},         // same number, other text
      {"0.1.4+0", "0.1.4+00", std::strong_ordering::less},
      {"0.1.4+007", "0.1.4+8", std::strong_ordering::less},
      {"0.1.4+exp.5", "0.1.4+exp.5", std::strong_ordering::equal},
      {"0.1.5", "0.1.4+99", std::strong_ordering::greater},         // precedence first
      {"0.1.4-rc.1+99", "0.1.4", std::strong_ordering::less},
      {"0.1.4-rc.2", "0.1.4-rc.1+99", std::strong_ordering::greater},
      {"0.1.4-rc.1+2", "0.1.4-rc.1+1", std::strong_ordering::greater},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release_order(v(c.a), v(c.b)), c.expected) << c.a << " vs " << c.b;
    // Swapping the operands must reverse the result; 0 <=> less gives greater.
    EXPECT_EQ(release_order(v(c.b), v(c.a)), 0 <=> c.expected) << c.b << " vs " << c.a;
    // Ties in this order must agree with ==. Precedence alone would not do, since it finds
    // 1.0.0+build.1 and 1.0.0+build.2 equal.
    EXPECT_EQ(release_order(v(c.a), v(c.b)) == 0, v(c.a) == v(c.b)) << c.a << " vs " << c.b;
  }
}

TEST(SemVer, ParsesOnlyWellFormedTextAndPrintsItBack) {
  // Printing must give back the exact text, so the leading zeros in "build.007" have to survive
  // parsing.
  const char* good[] = {"0.1.4", "1.2.3-rc.1", "1.2.3-0.a-b.0", "1.2.3+build.007", "1.2.3-x.7.z.92+exp.sha.5114f85",
                        "0.0.0-0"};
  for (auto text : good) EXPECT_EQ(to_string(v(text)), text);

  // Leading zeros are refused in the three numbers and in numeric pre-release identifiers, though
  // build metadata may have them. The last entry is 2^64, one more than a 64-bit number can hold.
  const char* bad[] = {"",        "1",        "1.2",      "1.2.3.4", "01.2.3",   "1.02.3",  "1.2.03", "1.2.3-",
                       "1.2.3+",  "1.2.3-a..b", "1.2.3-01", "1.2.3-a_b", "1.2.3+a..b", "v1.2.3", " 1.2.3", "1.2.3 ",
                       "1.2.-3",  "a.b.c",    "18446744073709551616.0.0"};
  for (auto text : bad) EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  EXPECT_EQ(parse_version("1.2").error(), "invalid semantic version \"1.2\": expected major.minor.patch");
}

TEST(SemVer, ReleaseVersionsMayCarryLeadingVs) {
  EXPECT_EQ(to_string(parse_release_version("v0.1.5").value()), "0.1.5");
  EXPECT_EQ(to_string(parse_release_version("vvv1.0.0-rc.1").value()), "1.0.0-rc.1");
  // Only lower-case letters at the front are dropped, and what remains must be a complete version,
  // so "v" alone fails.
  EXPECT_FALSE(parse_release_version("V1.0.0"));
  EXPECT_FALSE(parse_release_version("v"));
  EXPECT_FALSE(parse_release_version("1.0.0v"));
}

TEST(SemVer, EqualityCountsBuildMetadata) {
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+a"));
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_NE(v("1.0.0"), v("1.0.0+a"));
}

}  // namespace
}  // namespace shell::updater
