#include <gtest/gtest.h>

#include "capture/hal.hpp"
#include "capture/process_tap.hpp"

namespace {

using capture::hal::status_code;
using capture::process_tap::ck;

TEST(Ck, ZeroIsSuccess) { EXPECT_TRUE(ck("AudioDeviceStart", 0).has_value()); }

TEST(Ck, RendersDecimalStatusAndFourCharacterCode) {
  const struct {
    const char* what;
    capture::hal::Status status;
    const char* text;
  } cases[] = {
      {"AudioDeviceStart", status_code("nope"), "AudioDeviceStart failed: OSStatus 1852797029 ('nope')"},
      {"AudioHardwareCreateProcessTap", -50, "AudioHardwareCreateProcessTap failed: OSStatus -50 ('....')"},
      // A space is not shown as itself.
      {"AudioObjectGetPropertyData(tap format)", status_code("fmt "),
       "AudioObjectGetPropertyData(tap format) failed: OSStatus 1718449184 ('fmt.')"},
      // 0x7F (DEL) and bytes above 0x7E are not printable either; the sign bit does not shift the code.
      {"x", 0x417F2142, "x failed: OSStatus 1098850626 ('A.!B')"},
      {"x", static_cast<capture::hal::Status>(0x8A216F62u), "x failed: OSStatus -1977520286 ('.!ob')"},
      {"x", 1, "x failed: OSStatus 1 ('....')"},
  };
  for (const auto& c : cases) {
    const auto result = ck(c.what, c.status);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.text);
  }
}

}  // namespace
