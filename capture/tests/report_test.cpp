#include <gtest/gtest.h>

#include "capture/capture.hpp"

namespace {

TEST(DescribeLosses, SaysWhatWasLostAndWhy) {
  const struct {
    capture::CaptureReport report;
    const char* text;
  } cases[] = {
      {{}, "0 samples lost"},
      {{.dropped = 160},
       "160 samples lost (10.0 ms), filled with silence: 160 dropped while the buffer was busy, 0 skipped by the sound "
       "server, 0 not sent by the sound server"},
      {{.gaps = 16, .undelivered = 36784, .interruptions = 1, .devices_lost = 1},
       "36800 samples lost (2300.0 ms), filled with silence: 0 dropped while the buffer was busy, 16 skipped by the "
       "sound server, 36784 not sent by the sound server; sound interrupted 1 time; the capture device was lost 1 "
       "time"},
      {{.undelivered = 16000, .late = 1, .overloads = 2, .interruptions = 2},
       "16000 samples lost (1000.0 ms), filled with silence: 0 dropped while the buffer was busy, 0 skipped by the "
       "sound server, 16000 not sent by the sound server; 1 late sample dropped; 2 overflows reported by the sound "
       "server; sound interrupted 2 times"},
      {{.overloads = 1}, "0 samples lost; 1 overflow reported by the sound server"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture::describe_losses(c.report), c.text);
}

}  // namespace
