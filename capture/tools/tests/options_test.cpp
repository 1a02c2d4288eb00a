/*
 * Checks parse_options through two tables, one of command lines it must accept and one of those it
 * must refuse. Accepted rows compare the resulting fields except help, and refused rows compare
 * the whole error text, so rewording a message in the parser means changing its row here.
 */
#include <gtest/gtest.h>

#include "options.hpp"

namespace capture::tools {
namespace {

// Covers both ways of giving a value, a flag after the file name, and a file name containing a
// space.
TEST(CliOptions, AcceptedCommandLines) {
  const struct {
    std::vector<std::string> args;
    double seconds;
    bool raw;
    std::string output, server;
    // Rows that leave this out expect the parser's own default of 30, so a change to that default
    // has to be made here too.
    double max_outage = 30.0;
  } cases[] = {
      {{"out.wav"}, 10.0, false, "out.wav", ""},
      {{"--seconds", "2.5", "out.wav"}, 2.5, false, "out.wav", ""},
      {{"out.wav", "--seconds=60"}, 60.0, false, "out.wav", ""},
      {{"--raw", "--seconds", "1"}, 1.0, true, "", ""},
      {{"--server", "unix:/run/x", "a b.wav"}, 10.0, false, "a b.wav", "unix:/run/x"},
      {{"--max-outage", "90", "out.wav"}, 10.0, false, "out.wav", "", 90.0},
  };
  for (const auto& c : cases) {
    auto o = parse_options(c.args);
    // Must stop the test on failure, since the lines below dereference the result. The message
    // uses args.front(), so every row here needs at least one argument.
    ASSERT_TRUE(o) << c.args.front() << ": " << o.error();
    EXPECT_EQ(o->seconds, c.seconds);
    EXPECT_EQ(o->raw, c.raw);
    EXPECT_EQ(o->output, c.output);
    EXPECT_EQ(o->server, c.server);
    EXPECT_EQ(o->max_outage, c.max_outage);
  }
}

// The number rows each fail differently: "ten" does not parse, "5s" has text left over, "nan" is
// not finite, and "0", "-3" and "1e9" are out of range.
TEST(CliOptions, RejectedCommandLinesSayWhy) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, "name the WAV file to write (or use --raw)"},
      {{"a.wav", "b.wav"}, "only one output file, please"},
      {{"--raw", "a.wav"}, "--raw writes to standard output; drop the file name"},
      {{"--seconds"}, "--seconds needs a value"},
      {{"--seconds", "ten", "a.wav"}, "--seconds wants a positive number of seconds up to 86400, not 'ten'"},
      {{"--seconds", "0", "a.wav"}, "--seconds wants a positive number of seconds up to 86400, not '0'"},
      {{"--seconds", "-3", "a.wav"}, "--seconds wants a positive number of seconds up to 86400, not '-3'"},
      {{"--seconds", "nan", "a.wav"}, "--seconds wants a positive number of seconds up to 86400, not 'nan'"},
      {{"--seconds", "5s", "a.wav"}, "--seconds wants a positive number of seconds up to 86400, not '5s'"},
      {{"--seconds", "1e9", "a.wav"}, "--seconds wants a positive number of seconds up to 86400, not '1e9'"},
      {{"--max-outage", "0", "a.wav"}, "--max-outage wants a positive number of seconds up to 86400, not '0'"},
      {{"--raw=yes"}, "--raw takes no value"},
      {{"--loud", "a.wav"}, "unknown option --loud"},
  };
  for (const auto& c : cases) {
    auto o = parse_options(c.args);
    // error() may only be read when there is no value, so an accepted line has to end the test
    // here.
    ASSERT_FALSE(o) << c.error;
    EXPECT_EQ(o.error(), c.error);
  }
}

}  // namespace
}  // namespace capture::tools
