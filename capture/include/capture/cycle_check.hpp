#pragma once
// Repeated start/stop of whole captures on any HAL backend, to show that a session leaves
// nothing behind (threads, file descriptors) and how long stop takes.

#include <chrono>
#include <cstdint>
#include <string>

#include "capture/hal.hpp"

namespace capture::cycles {

struct Options {
  int cycles = 1000;
  std::chrono::milliseconds hold{0};  // how long each capture runs before stop
  // Cycles run before the counts are taken, so that threads a runtime or backend starts
  // once and keeps (a sanitizer's helper, an audio client's connection) are not counted.
  int warmup = 1;
};

struct Report {
  int started = 0;
  int failed = 0;
  std::string first_error;  // of the first failed start, if any
  std::uint64_t samples = 0;  // delivered to the sinks over all cycles
  int threads_before = 0, threads_after = 0;  // entries of /proc/self/task
  int fds_before = 0, fds_after = 0;          // entries of /proc/self/fd
  std::chrono::nanoseconds stop_p50{}, stop_p99{}, stop_max{};
  std::chrono::nanoseconds start_p50{}, start_p99{};

  bool clean() const { return failed == 0 && threads_after <= threads_before && fds_after <= fds_before; }
};

Report run(hal::AudioHal& hal, const Options& options);
std::string format(const Report& report);

// Counts the entries of a /proc directory such as "/proc/self/task"; -1 if unreadable.
int count_entries(const char* directory);

}  // namespace capture::cycles
