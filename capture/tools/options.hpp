#pragma once
// Command line of halvorine-capture.

#include <expected>
#include <string>
#include <vector>

namespace capture::tools {

struct CliOptions {
  double seconds = 10.0;
  bool raw = false;       // raw s16le on standard output instead of a WAV file
  std::string output;     // the WAV file (empty with --raw)
  std::string server;     // PulseAudio server; empty for the usual one
  double max_outage = 30.0;  // how long the sound may stay away before the tool gives up
  bool help = false;
};

inline constexpr const char* kUsage =
    "usage: halvorine-capture [--seconds N] [--server ADDRESS] OUT.wav\n"
    "       halvorine-capture [--seconds N] [--server ADDRESS] --raw > OUT.s16le\n"
    "Captures what the computer plays (the default output's monitor) as 16 kHz mono 16-bit\n"
    "samples, with a level meter on standard error. Ctrl-C stops early and keeps the file.\n"
    "When the sound stops (the sound server restarts, freezes, or loses its output), the\n"
    "capture waits for it, filling the time with silence, and says so on standard error.\n"
    "  --seconds N       how long to capture (default 10; fractions allowed)\n"
    "  --raw             write raw signed 16-bit little-endian samples to standard output\n"
    "  --server ADDRESS  PulseAudio server (default: $PULSE_SERVER, else the user's server)\n"
    "  --max-outage N    give up when the sound stays away this many seconds (default 30)\n";

// Errors are one-line texts for the user.
std::expected<CliOptions, std::string> parse_options(const std::vector<std::string>& args);

}  // namespace capture::tools
