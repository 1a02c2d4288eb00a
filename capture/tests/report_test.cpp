/*
 * Pins the text of describe_losses word for word by running a table of hand-filled reports through
 * it.
 */
#include <gtest/gtest.h>

#include "capture/capture.hpp"

namespace {

TEST(DescribeLosses, SaysWhatWasLostAndWhy) {
  // In the second row, 441 samples at 44100 Hz last 441 / 44100 s, hence the 10.0 ms.
  const struct {
    capture::CaptureReport report;
    const char* text;
  } cases[] = {
      {{}, "0 samples lost"},
      {{.sample_rate = 44100.0, .dropped = 441},
       "441 samples lost (10.0 ms): 441 dropped while the buffer was busy, 0 skipped by the sound server"},
      {{.overloads = 1}, "0 samples lost; 1 overflow reported by the sound server"},
      {{.device_lost = true}, "0 samples lost; the sound server went away"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture::describe_losses(c.report), c.text);
}

}  // namespace
