/*
 * Feeds release JSON written in the test source through parsing, platform choice and the version
 * decision, with no network or disk involved. parse_manifest turns the JSON into a manifest with
 * either one top-level download or a list of platforms, and choose_download picks an entry for a
 * PlatformQuery. evaluate_release takes the raw body and gives an error, no update, or an update
 * that update_metadata turns into what the page receives. The tests follow that path in the same
 * order, mostly as tables of rows whose expected error texts are compared in full, so rewording a
 * message in the updater means changing it here too.
 */
#include "updater/manifest.hpp"
#include "updater/page_json.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include "updater/rfc3339.hpp"

namespace shell::updater {
namespace {

using updater_test::error_of;

// The running version, 0.1.4 with neither pre-release nor build part, that evaluate_release
// compares each release with.
const Version kCurrent{0, 1, 4, {}, {}};
// Tries "linux-x86_64-directory" first and then "linux-x86_64". Both names appear in that order in
// the error texts expected below.
const PlatformQuery kLinuxDir{"linux", "x86_64", "directory", false};

Json platforms_manifest(std::initializer_list<const char*> keys) {
  Json platforms = Json::object();
  for (auto key : keys) platforms[key] = {{"url", std::string("https://dl.example/") + key}, {"signature", "sig"}};
  return {{"version", "0.1.5"}, {"platforms", platforms}};
}

TEST(Manifest, ReadsBothShapes) {
  auto flat = parse_manifest(Json::parse(R"({"version":"v0.1.5","notes":"n","pub_date":"2024-05-01T12:00:00Z",
      "url":"https://dl.example/a.tar.gz","signature":"c2ln","extra":[1]})"));
  ASSERT_TRUE(flat) << flat.error();
  // The leading "v" of "v0.1.5" is accepted on input and dropped from the parsed version.
  EXPECT_EQ(to_string(flat->version), "0.1.5");
  EXPECT_EQ(flat->notes, "n");
  EXPECT_EQ(flat->pub_date, "2024-05-01T12:00:00Z");
  ASSERT_TRUE(flat->download);
  EXPECT_EQ(flat->download->url, "https://dl.example/a.tar.gz");
  EXPECT_EQ(flat->download->signature, "c2ln");
  // Members the parser has no use for stay readable in raw.
  EXPECT_EQ(flat->raw["extra"], Json::array({1}));

  // With "platforms", a broken top-level pair is ignored.
  auto nested = parse_manifest(Json::parse(R"({"version":"0.1.5","url":7,
      "platforms":{"linux-x86_64":{"url":"https://dl.example/l","signature":"s"}}})"));
  ASSERT_TRUE(nested) << nested.error();
  // The number 7 as `url` would be a type error in the flat shape. Here the pair is not even read,
  // so download stays empty and parsing succeeds.
  EXPECT_FALSE(nested->download);
  ASSERT_TRUE(nested->platforms);
  EXPECT_EQ(nested->platforms->at(0).first, "linux-x86_64");
  // A member that is absent is nullopt and not an empty string, which lets the metadata later say
  // null.
  EXPECT_EQ(nested->notes, std::nullopt);
  EXPECT_EQ(nested->pub_date, std::nullopt);
}

TEST(Manifest, RejectsWhatCannotBeRead) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"version":"0.1.5","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.1.5","url":"https://dl.example/a"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"0.1.5","url":"https://dl.example/a","signature":null})",
       "the `signature` field was not set on the updater response"},
      {R"({"url":"https://dl.example/a","signature":"s"})", "the `version` field was not set on the updater response"},
      {R"({"version":"0.1.5","pub_date":"2024-13-01T00:00:00Z","url":"https://dl.example/a","signature":"s"})",
       "invalid value for `pub_date`: the month is out of range"},
      {R"({"version":"0.1.5","pub_date":"yesterday","url":"https://dl.example/a","signature":"s"})",
       "invalid value for `pub_date`: the year is not a 4-digit number"},
      {R"({"version":"0.1","url":"https://dl.example/a","signature":"s"})",
       "invalid value for `version`: invalid semantic version \"0.1\": expected major.minor.patch"},
      {R"({"version":5,"url":"https://dl.example/a","signature":"s"})",
       "invalid type for `version`: expected a string, found number"},
      {R"({"version":"0.1.5","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the `url` field was not set on the updater response for platform `linux-x86_64`"},
      {R"({"version":"0.1.5","platforms":[]})", "invalid type for `platforms`: expected an object, found array"},
      {R"({"version":"0.1.5","url":"not a url","signature":"s"})", nullptr},
      {R"([1,2])", "invalid type for the release JSON: expected an object, found array"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(Json::parse(c.json));
    ASSERT_FALSE(m) << c.json;
    // A row with a null error only has to fail. The text for an unreadable URL is left open, while
    // the other rows fix theirs word for word.
    if (c.error) {
      EXPECT_EQ(m.error(), c.error) << c.json;
    }
  }
}

TEST(Manifest, ChecksRfc3339Dates) {
  // A leap second (:60), a fraction and offsets on both sides of UTC pass through unchanged.
  // Lower-case "t" and "z" are accepted but come back in upper case, so later code sees one
  // spelling.
  const char* good[][2] = {{"2024-02-29T23:59:60.123456+14:00", "2024-02-29T23:59:60.123456+14:00"},
                           {"2000-01-01t00:00:00z", "2000-01-01T00:00:00Z"},
                           {"1999-12-31T23:59:59-08:30", "1999-12-31T23:59:59-08:30"}};
  for (auto& [in, out] : good) EXPECT_EQ(parse_rfc3339(in).value_or("<error>"), out) << in;
  // Each text breaks one rule: 29 February outside a leap year, 31 April, hour 24, no offset, a
  // space for the "T", a point without digits, an offset without its colon, trailing text, and a
  // one-digit month.
  const char* bad[] = {"2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:00:00",
                       "2024-01-01 00:00:00Z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0100",
                       "2024-01-01T00:00:00Zjunk", "2024-1-01T00:00:00Z"};
  for (auto text : bad) EXPECT_FALSE(parse_rfc3339(text)) << text;
}

TEST(Manifest, ChoosesThePlatformKeyInOrder) {
  // Without a bundle kind there is one candidate key, "linux-x86_64". A manifest that offers only
  // the "-directory" entry is therefore an error for this query.
  const PlatformQuery dev_run{"linux", "x86_64", std::nullopt, false};
  // With the fourth field true, the first field is the whole key. The x86_64 and "directory"
  // beside it are not used, and a miss has its own message because there are no fallbacks to list.
  const PlatformQuery page_target{"linux-aarch64", "x86_64", "directory", true};
  // A package install takes only its package, never the archive under the generic key.
  const PlatformQuery package{"linux", "x86_64", "deb", false, false};
  const struct {
    Json manifest;
    PlatformQuery query;
    const char* chosen_url;  // nullptr: the error
    const char* error;
  } cases[] = {
      {platforms_manifest({"linux-x86_64", "linux-x86_64-directory"}), kLinuxDir,
       "https://dl.example/linux-x86_64-directory", nullptr},
      {platforms_manifest({"linux-x86_64"}), kLinuxDir, "https://dl.example/linux-x86_64", nullptr},
      {platforms_manifest({"linux-x86_64", "linux-x86_64-directory"}), dev_run, "https://dl.example/linux-x86_64",
       nullptr},
      {platforms_manifest({"linux-aarch64"}), kLinuxDir, nullptr,
       R"(None of the fallback platforms `["linux-x86_64-directory", "linux-x86_64"]` were found in the response `platforms` object)"},
      {platforms_manifest({"linux-x86_64-directory"}), dev_run, nullptr,
       R"(None of the fallback platforms `["linux-x86_64"]` were found in the response `platforms` object)"},
      {platforms_manifest({"linux-x86_64", "linux-x86_64-directory", "linux-x86_64-deb"}), package,
       "https://dl.example/linux-x86_64-deb", nullptr},
      {platforms_manifest({"linux-x86_64", "linux-x86_64-directory"}), package, nullptr,
       R"(None of the fallback platforms `["linux-x86_64-deb"]` were found in the response `platforms` object)"},
      {platforms_manifest({"linux-aarch64"}), page_target, "https://dl.example/linux-aarch64", nullptr},
      {platforms_manifest({"linux-x86_64"}), page_target, nullptr,
       "the platform `linux-aarch64` was not found in the response `platforms` object"},
      {Json::parse(R"({"version":"0.1.5","url":"https://dl.example/any","signature":"s"})"), page_target,
       "https://dl.example/any", nullptr},
  };
  // The last row has no `platforms` object, so its single download is taken although the query
  // names linux-aarch64.
  for (const auto& c : cases) {
    auto m = parse_manifest(c.manifest);
    ASSERT_TRUE(m) << m.error();
    auto chosen = choose_download(*m, c.query);
    // If the choice fails where a URL is expected, "<error>" takes its place and the comparison
    // reports a mismatch instead of reading a missing value.
    if (c.chosen_url)
      EXPECT_EQ(chosen.value_or(DownloadSource{"<error>", ""}).url, c.chosen_url) << c.manifest.dump();
    else
      EXPECT_EQ(error_of(chosen), c.error) << c.manifest.dump();
  }
}

// Without downgrades a release must be greater than 0.1.4; with them it only has to differ, so
// 0.1.3 becomes an update and 0.1.4 still does not. Pre-releases sort below their release:
// 0.1.5-rc.1 is newer than 0.1.4, but 0.1.4-rc.1 is older. Build metadata counts as well, which
// makes 0.1.4+build.2 newer than 0.1.4.
TEST(Manifest, DecidesWhatIsAnUpdate) {
  const struct {
    const char* release;
    bool allow_downgrades;
    bool update;
  } cases[] = {
      {"v0.1.5", false, true},          {"0.1.4", false, false},     {"0.1.3", false, false},
      {"0.1.3", true, true},            {"0.1.4", true, false},      {"0.1.4+build.2", true, true},
      {"0.1.4+build.2", false, true},   {"0.1.5-rc.1", false, true}, {"0.1.4-rc.1", false, false},
      {"0.2.0", true, true},            {"0.1.4-rc.1+9", false, false},
  };
  for (const auto& c : cases) {
    Json body = {{"version", c.release}, {"url", "https://dl.example/a"}, {"signature", "s"}};
    auto result = evaluate_release(body, kCurrent, kLinuxDir, c.allow_downgrades);
    // The result has two levels: the outer one fails on a bad manifest, the inner one is empty
    // when there is nothing to update to.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->has_value(), c.update) << c.release << (c.allow_downgrades ? " with downgrades" : "");
  }
}

TEST(Manifest, MissingPlatformFailsEvenWithoutAnUpdate) {
  // 0.1.0 is older than 0.1.4 and would mean "no update", yet the empty platforms object is
  // reported as an error. A broken manifest thus shows up before a newer version is released.
  auto result = evaluate_release(Json::parse(R"({"version":"0.1.0","platforms":{}})"), kCurrent, kLinuxDir, false);
  EXPECT_EQ(error_of(result),
            R"(None of the fallback platforms `["linux-x86_64-directory", "linux-x86_64"]` were found in the response `platforms` object)");
}

TEST(Manifest, MetadataListsItsMembersInOrder) {
  const auto body = Json::parse(R"({"version":"v0.1.5","zeta":1,"pub_date":"2024-05-01t12:00:00z",
      "platforms":{"linux-x86_64":{"url":"https://dl.example/l","signature":"s"}},"alpha":2})");
  auto update = evaluate_release(body, kCurrent, kLinuxDir, false);
  ASSERT_TRUE(update && *update);
  // Comparing the dumped text instead of the JSON values makes member order part of the check. The
  // date is normalised and the missing notes become null, while rawJson keeps the server's own
  // spelling, "v0.1.5" and lower-case "t" included, with "zeta" still before "alpha".
  EXPECT_EQ(Value<UpdateMetadata>::write(update_metadata(**update, 7)).dump(),
            R"({"rid":7,"currentVersion":"0.1.4","version":"0.1.5","date":"2024-05-01T12:00:00Z","body":null,"rawJson":)" +
                body.dump() + "}");
  // The manifest has no "-directory" entry, so kLinuxDir fell back to the generic key.
  EXPECT_EQ((*update)->download.url, "https://dl.example/l");
}

}  // namespace
}  // namespace shell::updater
