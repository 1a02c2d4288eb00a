/*
 * Checks the path from an engine text to the sentence a person sees: reading the status, choosing
 * and filling the sentence, and working out the server address. Everything runs on literal
 * strings, so no sound server is needed.
 */
#include <gtest/gtest.h>

#include "plain_errors.hpp"

namespace capture::tools {
namespace {

// The last two rows contain the marker but no complete number after it, and must give nullopt
// instead of 12 or 0.
TEST(PlainErrors, FindsTheStatusInTheEngineText) {
  const struct {
    const char* text;
    std::optional<hal::Status> status;
  } cases[] = {
      {"AudioDeviceStart failed: OSStatus 1937010544 ('stop')", 1937010544},
      {"AudioObjectGetPropertyData(tap UID) failed: OSStatus -50 ('....')", -50},
      {"tap UID was null", std::nullopt},
      {"could not start the pump thread: Resource temporarily unavailable", std::nullopt},
      {"AudioDeviceStart failed: OSStatus 12x ('....')", std::nullopt},
      {"AudioDeviceStart failed: OSStatus ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(status_in(c.text), c.status) << c.text;
}

// The statuses are built from four-character codes instead of the backend's named constants, so
// changing a constant's number fails here too. "what" stands for a status outside the table and
// gets the general sentence.
TEST(PlainErrors, OneLinePerBackendStatus) {
  const ServerContext server{"unix:/run/user/7/pulse/native", std::chrono::milliseconds(500)};
  const struct {
    hal::Status status;
    std::string plain;
  } cases[] = {
      {hal::status_code("nope"), "no PulseAudio or PipeWire server at unix:/run/user/7/pulse/native"},
      {hal::status_code("tout"), "the sound server did not answer within 0.5 s"},
      {hal::status_code("stop"), "the sound server went away while the capture was starting"},
      {hal::status_code("!dev"),
       "the sound server has no output to capture (no default output device, or no monitor of it)"},
      {hal::status_code("fmt?"), "the default output's sample format cannot be captured"},
      {hal::status_code("!str"), "the sound server refused to record its output"},
      {hal::status_code("busy"),
       "the capture engine made a request the sound server backend refused (a bug; please report it)"},
      {hal::status_code("what"), "the capture could not start"},
  };
  for (const auto& c : cases) {
    // The bracketed code is the same filler in each row, because only the number before it decides
    // the sentence.
    const std::string text = "AudioDeviceStart failed: OSStatus " + std::to_string(c.status) + " ('....')";
    EXPECT_EQ(plain_line(text, server), c.plain) << text;
  }
  EXPECT_EQ(plain_line("tap UID was null", server), "the capture could not start");
}

// Each call takes away one more source, which fixes the priority: option, server variable, runtime
// directory, then the fixed wording. Both empty and null values are tried as missing.
TEST(PlainErrors, NamesTheServerLibpulseTries) {
  EXPECT_EQ(server_address("unix:/a", "unix:/b", "/run/user/1"), "unix:/a");
  EXPECT_EQ(server_address("", "unix:/b", "/run/user/1"), "unix:/b");
  EXPECT_EQ(server_address("", "", "/run/user/1"), "unix:/run/user/1/pulse/native");
  EXPECT_EQ(server_address("", nullptr, nullptr), "the default address");
}

}  // namespace
}  // namespace capture::tools
