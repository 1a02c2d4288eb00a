/*
 * Turns a capture's loss counters into one line of text, adding a clause only for the kinds of
 * trouble that occurred.
 */
#include <cstdio>
#include <string>

#include "capture/capture.hpp"

namespace capture {

std::string describe_losses(const CaptureReport& report) {
  const std::uint64_t lost = report.lost_samples();
  std::string text = std::to_string(lost) + " samples lost";
  if (lost > 0) {
    char detail[160];
    // A rate of zero, below zero or NaN would spoil the division, so the fallback stands in. At
    // 48000 Hz, 480 lost samples read as 10.0 ms.
    const double rate = report.sample_rate > 0.0 ? report.sample_rate : process_tap::kFallbackSampleRate;
    std::snprintf(detail, sizeof detail, " (%.1f ms): %llu dropped while the buffer was busy, %llu skipped by the sound server",
                  1000.0 * static_cast<double>(lost) / rate, static_cast<unsigned long long>(report.dropped),
                  static_cast<unsigned long long>(report.gaps));
    text += detail;
  }
  if (report.overloads > 0) {
    text += "; " + std::to_string(report.overloads) +
            (report.overloads == 1 ? " overflow" : " overflows") + " reported by the sound server";
  }
  if (report.device_lost) text += "; the sound server went away";
  return text;
}

}  // namespace capture
