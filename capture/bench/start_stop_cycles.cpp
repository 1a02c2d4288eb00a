// Runs N start/stop cycles of a whole capture on the fake HAL (its IO thread feeding a
// 48 kHz stereo sine) and prints the leak counts and stop latencies.
//   capture_cycles [cycles] [hold_ms]
// Exits 1 if a start failed or a thread or descriptor was left behind.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/cycle_check.hpp"
#include "capture/fake_hal.hpp"

int main(int argc, char** argv) {
  capture::cycles::Options options;
  if (argc > 1) options.cycles = std::atoi(argv[1]);
  if (argc > 2) options.hold = std::chrono::milliseconds(std::atoi(argv[2]));

  capture::fake::FakeHal hal;
  hal.set_feed({.layout = capture::fake::Feed::Layout::interleaved,
                .channels = 2,
                .frames_per_callback = 480,
                .generator = capture::fake::sine(440.0, 48000.0, 0.5f)});
  const auto report = capture::cycles::run(hal, options);
  std::fputs(capture::cycles::format(report).c_str(), stdout);
  const auto live = hal.live();
  const bool nothing_live = live == capture::fake::LiveObjects{};
  if (!nothing_live) std::puts("HAL objects left behind");
  return report.clean() && nothing_live ? 0 : 1;
}
