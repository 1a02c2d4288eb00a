// The command handler end to end for the discovery commands, and its dispatch rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "testing/calls.hpp"
#include "commands/discovery.hpp"
#include "commands/registry.hpp"

namespace halvorine::commands {
namespace {

shell::InvokeBody json_body(std::string_view text) { return shell::Json::parse(text); }
shell::InvokeBody bytes_body() { return shell::Bytes{1, 2, 3}; }

// The replies of one call of the application's command table; none when it has no such command.
std::optional<std::vector<testing_support::Reply>> call(std::string_view command, const shell::InvokeBody& body) {
  static const auto table = command_table();
  return testing_support::call(table, command, body);
}

// The delimiter j is needed because the text contains a closing bracket followed by a quote, which
// would end a plain raw string early.
constexpr auto kTargets = R"j([{"id":"system","name":"System output (everything you hear)","is_default":true}])j";
constexpr auto kLevels = R"([{"id":"system","peak":1.0}])";

TEST(Discovery, ListTapTargetsAnswersTheSystemOutputWhateverTheArguments) {
  for (const auto& body : {json_body("{}"), json_body(R"({"x":[1]})"), json_body("null"), bytes_body()}) {
    auto out = call("list_tap_targets", body);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_TRUE((*out)[0].ok);
    EXPECT_EQ((*out)[0].value.dump(), kTargets);
  }
}

TEST(Discovery, ProbeTapLevelsAnswersTheSameLevelForEveryWindow) {
  for (const char* args : {"{}", "[]", R"({"durMs":null})", R"({"durMs":0})", R"({"durMs":100})", R"({"durMs":101})",
                           R"({"durMs":4999})", R"({"durMs":5000})", R"({"durMs":1000000000})"}) {
    auto out = call("probe_tap_levels", json_body(args));
    ASSERT_TRUE(out) << args;
    ASSERT_EQ(out->size(), 1u) << args;
    EXPECT_TRUE((*out)[0].ok) << args;
    EXPECT_EQ((*out)[0].value.dump(), kLevels) << args;
  }
}

TEST(Discovery, ProbeTapLevelsRejectsBadWindowsWithOneErrorString) {
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"durMs":-1})", "invalid args `durMs` for command `probe_tap_levels`: invalid value: integer `-1`, expected u64"},
      {R"({"durMs":true})",
       "invalid args `durMs` for command `probe_tap_levels`: invalid type: boolean `true`, expected u64"},
  };
  for (const auto& c : cases) {
    auto out = call("probe_tap_levels", json_body(c.args));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, std::vector<testing_support::Reply>{testing_support::error(c.error)});
  }
}

TEST(Discovery, ProbeWindowIsHeldBetween100And5000Milliseconds) {
  using std::chrono::milliseconds;
  // Absent and zero differ: no value gives 1000, while 0 is raised to 100. The last row guards the
  // order of steps: the largest unsigned value would turn into -1 in a signed 64-bit count and end
  // up at 100 instead of 5000 if it were converted before being limited.
  const struct {
    std::optional<std::uint64_t> given;
    milliseconds window;
  } cases[] = {
      {std::nullopt, milliseconds(1000)}, {0, milliseconds(100)},      {99, milliseconds(100)},
      {100, milliseconds(100)},           {101, milliseconds(101)},    {1500, milliseconds(1500)},
      {4999, milliseconds(4999)},         {5000, milliseconds(5000)},  {100000, milliseconds(5000)},
      {std::numeric_limits<std::uint64_t>::max(), milliseconds(5000)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(probe_window(c.given), c.window) << (c.given ? std::to_string(*c.given) : "absent");
}

TEST(Discovery, PeakIsWrittenAsTheShortestTextOfTheFloat) {
  // Whole numbers keep a ".0" so that they still read as floating point, and negative zero keeps
  // its sign. JSON cannot express infinities or NaN, so they become null.
  const struct {
    float peak;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},  // not the double 0.10000000149011612
      {1.0f / 3.0f, "0.33333334"},
      {0.70710677f, "0.70710677"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peak_json(c.peak).dump(), c.text) << c.peak;
    EXPECT_EQ(to_json(TapLevel{"system", c.peak}).dump(), std::string(R"({"id":"system","peak":)") + c.text + "}");
  }
  // Every finite float reads back as itself.
  for (float f : {1e-4f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, 123456.79f}) {
    // The values include the largest float, the smallest normal one and the smallest subnormal,
    // where a digit too few would show.
    const auto text = peak_json(f).dump();
    // A failed parse leaves this at 0, which equals none of the values tried, so it shows up as a
    // mismatch.
    float back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, f) << text;
  }
}

TEST(Discovery, TargetStringsAreEscapedAndMembersKeepTheirOrder) {
  // The quote, newline and backslash are escaped, while the accented letter stays as plain UTF-8.
  // The members come out as id, name, is_default, an order that sorting by key would change.
  EXPECT_EQ(to_json(TapTarget{"a\"b", "line\nbreak \\ \u00e9", false}).dump(),
            "{\"id\":\"a\\\"b\",\"name\":\"line\\nbreak \\\\ \u00e9\",\"is_default\":false}");
}

}  // namespace
}  // namespace halvorine::commands
