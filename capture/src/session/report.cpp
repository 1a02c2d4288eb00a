#include <cstdio>
#include <string>

#include "capture/capture.hpp"

namespace capture {

namespace {

std::string times(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string describe_losses(const CaptureReport& report) {
  const std::uint64_t lost = report.lost_samples();
  std::string text = std::to_string(lost) + " samples lost";
  if (lost > 0) {
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  " (%.1f ms), filled with silence: %llu dropped while the buffer was busy, %llu skipped by the sound "
                  "server, %llu not sent by the sound server",
                  1000.0 * static_cast<double>(lost) / 16000.0, static_cast<unsigned long long>(report.dropped),
                  static_cast<unsigned long long>(report.gaps), static_cast<unsigned long long>(report.undelivered));
    text += detail;
  }
  if (report.late > 0) text += "; " + times(report.late, "late sample", "late samples") + " dropped";
  if (report.overloads > 0) text += "; " + times(report.overloads, "overflow", "overflows") + " reported by the sound server";
  if (report.interruptions > 0) text += "; sound interrupted " + times(report.interruptions, "time", "times");
  if (report.devices_lost > 0) text += "; the capture device was lost " + times(report.devices_lost, "time", "times");
  return text;
}

}  // namespace capture
