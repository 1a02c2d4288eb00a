/*
 * Pins the exact wording of the interruption lines against hand-built CaptureStatus values, so no
 * sound server or real waiting is involved. The first test covers the choice of cause, the second
 * the numbers and the full sentences.
 */
#include <gtest/gtest.h>

#include "interruptions.hpp"

namespace capture::tools {
namespace {

using Sound = CaptureStatus::Sound;

// The cause names what a person can act on: a server gone is not a server without an output,
// and neither is a frozen one.
TEST(Interruptions, TheCauseFollowsWhyTheSoundStopped) {
  // The rows cover each path through interruption_cause: a stall, a loss without text, three known
  // statuses, and a text with no status in it, which must be passed on whole.
  const struct {
    CaptureStatus status;
    const char* cause;
  } cases[] = {
      {{.sound = Sound::stalled, .reason = ""}, "the sound server stopped sending (frozen?)"},
      {{.sound = Sound::device_lost, .reason = ""}, "the capture device was lost"},
      {{.sound = Sound::device_lost, .reason = "AudioHardwareCreateProcessTap failed: OSStatus 1852797029 ('nope')"},
       "the sound server went away"},
      {{.sound = Sound::device_lost, .reason = "AudioHardwareCreateProcessTap failed: OSStatus 560227702 ('!dev')"},
       "the sound server has no output device"},
      {{.sound = Sound::device_lost, .reason = "AudioHardwareCreateProcessTap failed: OSStatus 1953461620 ('tout')"},
       "the sound server stopped answering"},
      {{.sound = Sound::device_lost, .reason = "tap UID was null"}, "the capture could not restart: tap UID was null"},
  };
  for (const auto& c : cases) EXPECT_EQ(interruption_cause(c.status), c.cause) << c.status.reason;
}

TEST(Interruptions, LinesSayWhenHowLongAndWhatWasLost) {
  CaptureStatus status{.sound = Sound::device_lost,
                       .reason = "AudioHardwareCreateProcessTap failed: OSStatus 560227702 ('!dev')",
                       .interruptions = 1};
  // Only the difference between the two time points matters, so a fixed start 100 s after the
  // clock's epoch keeps the result repeatable.
  status.since = std::chrono::steady_clock::time_point{} + std::chrono::seconds(100);
  status.until = status.since + std::chrono::milliseconds(2300);
  // 2.3 s at 16000 samples a second is 36800, which matches the gap set above.
  status.lost = 36800;
  // 12.34 is rounded to one decimal, while the limit of 30 is printed without any.
  EXPECT_EQ(interrupted_line(status, 12.34, 30),
            "sound interrupted at 12.3 s: the sound server has no output device; waiting up to 30 s for it to come "
            "back");
  EXPECT_EQ(gave_up_line(status, 30), "no sound for 30 s (the sound server has no output device); the file keeps "
                                      "what was recorded");
  // back_line reads only the times and the lost count. The state is changed to match a capture
  // whose sound has returned, and the old reason must not show up in the line.
  status.sound = Sound::flowing;
  EXPECT_EQ(back_line(status, 14.6), "sound back at 14.6 s after 2.3 s (36800 samples lost, filled with silence)");
}

}  // namespace
}  // namespace capture::tools
