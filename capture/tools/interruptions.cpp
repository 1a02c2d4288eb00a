/*
 * Turns a CaptureStatus into the sentences shown when sound stops, returns or stays away too long.
 * The stop and give-up lines both take their cause from interruption_cause, so they give the same
 * reason for the same status. That function tries three sources in order: the stalled state, a
 * status code found in the reason text, then the text itself. Nothing here keeps state.
 */
#include "interruptions.hpp"

#include <chrono>
#include <cstdio>

#include "capture/pulse_hal.hpp"
#include "plain_errors.hpp"

namespace capture::tools {
namespace {

// Why a new tap could not start, by the backend status in its error text.
struct Cause {
  hal::Status status;
  const char* clause;
};

constexpr const char* kServerAway = "the sound server went away";
constexpr const char* kNoOutput = "the sound server has no output device";

// The two server-loss statuses share one clause. A status without a row falls through to the
// engine's own text.
constexpr Cause kCauses[] = {
    {pulse::kNoServer, kServerAway},
    {pulse::kServerGone, kServerAway},
    {pulse::kTimedOut, "the sound server stopped answering"},
    {pulse::kNoDevice, kNoOutput},
    {pulse::kBadFormat, "the sound server's output cannot be captured"},
    {pulse::kStreamFailed, "the sound server refused to record its output"},
};

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

// %g drops trailing zeros, so a limit of 30 reads "30 s" and 1.5 reads "1.5 s", where seconds()
// would give "30.0 s".
std::string limit(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

}  // namespace

std::string interruption_cause(const CaptureStatus& status) {
  // Tested first because a stall may carry no reason text, which would otherwise read as a lost
  // device.
  if (status.sound == CaptureStatus::Sound::stalled) return "the sound server stopped sending (frozen?)";
  if (const auto code = status_in(status.reason)) {
    for (const Cause& c : kCauses)
      if (c.status == *code) return c.clause;
  }
  return status.reason.empty() ? "the capture device was lost" : "the capture could not restart: " + status.reason;
}

std::string interrupted_line(const CaptureStatus& status, double at_seconds, double limit_seconds) {
  return "sound interrupted at " + seconds(at_seconds) + ": " + interruption_cause(status) + "; waiting up to " +
         limit(limit_seconds) + " for it to come back";
}

std::string back_line(const CaptureStatus& status, double at_seconds) {
  const double away = std::chrono::duration<double>(status.until - status.since).count();
  return "sound back at " + seconds(at_seconds) + " after " + seconds(away) + " (" + std::to_string(status.lost) +
         " samples lost, filled with silence)";
}

std::string gave_up_line(const CaptureStatus& status, double limit_seconds) {
  return "no sound for " + limit(limit_seconds) + " (" + interruption_cause(status) +
         "); the file keeps what was recorded";
}

}  // namespace capture::tools
