// Runs N start/stop cycles of a whole capture on the PulseAudio backend (the server from
// PULSE_SERVER or the user's) and prints the leak counts and stop latencies.
//   capture_pulse_cycles [cycles] [hold_ms]
// Exits 1 if a start failed or a thread or descriptor was left behind.

#include <cstdio>
#include <cstdlib>

#include "capture/cycle_check.hpp"
#include "capture/pulse_hal.hpp"

int main(int argc, char** argv) {
  capture::cycles::Options options;
  options.cycles = argc > 1 ? std::atoi(argv[1]) : 200;
  if (argc > 2) options.hold = std::chrono::milliseconds(std::atoi(argv[2]));
  auto hal = capture::pulse::make_hal();
  const auto report = capture::cycles::run(*hal, options);
  std::fputs(capture::cycles::format(report).c_str(), stdout);
  return report.clean() ? 0 : 1;
}
