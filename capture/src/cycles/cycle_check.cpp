/*
 * Starts and stops a capture over and over on the given HAL, to see whether threads or file
 * descriptors pile up and how long each start and stop takes. run counts both after a few untimed
 * cycles, times the real ones, then counts again. format turns the resulting Report into text,
 * ending with the verdict of its clean method.
 */
#include "capture/cycle_check.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/capture.hpp"

namespace capture::cycles {

namespace {

using Clock = std::chrono::steady_clock;
const process_tap::TapNames kNames{"Capture Cycle Check", "Capture Cycle Check Aggregate", "capture.cycle-check.aggregate"};

std::chrono::nanoseconds percentile(std::vector<std::chrono::nanoseconds> sorted, double fraction) {
  if (sorted.empty()) return {};
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

std::string milliseconds(std::chrono::nanoseconds d) {
  return std::to_string(std::chrono::duration<double, std::milli>(d).count()) + " ms";
}

}  // namespace

// A directory that cannot be opened gives -1, which keeps it apart from an empty one.
int count_entries(const char* directory) {
  std::error_code error;
  std::filesystem::directory_iterator it(directory, error);
  if (error) return -1;
  int count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return -1;
    ++count;
  }
  return count;
}

Report run(hal::AudioHal& hal, const Options& options) {
  Report report;
  // These cycles come before the first count, so that whatever a first capture sets up and keeps
  // is not taken for growth. Their failures are not recorded.
  for (int i = 0; i < options.warmup; ++i) {
    if (auto session = capture::start(hal, kNames, "system", [](std::span<const std::int16_t>) {})) {
      std::move(*session).stop();
    }
  }
  // The directory iterator's own descriptor is closed again by the time count_entries returns.
  report.threads_before = count_entries("/proc/self/task");
  report.fds_before = count_entries("/proc/self/fd");
  std::vector<std::chrono::nanoseconds> stops, starts;
  stops.reserve(static_cast<std::size_t>(options.cycles));
  starts.reserve(static_cast<std::size_t>(options.cycles));
  // The callback holds its own reference, so the counter lives as long as the callback does.
  auto samples = std::make_shared<std::atomic<std::uint64_t>>(0);
  for (int i = 0; i < options.cycles; ++i) {
    const auto t0 = Clock::now();
    auto session = capture::start(hal, kNames, "system", [samples](std::span<const std::int16_t> pcm) {
      samples->fetch_add(pcm.size(), std::memory_order_relaxed);
    });
    const auto t1 = Clock::now();
    if (!session) {
      // Only the first error text is kept. A failed cycle adds no timing, so both lists cover
      // started captures alone.
      if (report.failed++ == 0) report.first_error = session.error();
      continue;
    }
    ++report.started;
    starts.push_back(t1 - t0);
    if (options.hold.count() > 0) std::this_thread::sleep_for(options.hold);
    // Taken after the hold, so the sleep does not count towards the stop time.
    const auto t2 = Clock::now();
    std::move(*session).stop();
    stops.push_back(Clock::now() - t2);
  }
  report.samples = samples->load();
  report.threads_after = count_entries("/proc/self/task");
  report.fds_after = count_entries("/proc/self/fd");
  // percentile and the maximum read by back() both rely on this order.
  std::ranges::sort(stops);
  std::ranges::sort(starts);
  report.stop_p50 = percentile(stops, 0.50);
  report.stop_p99 = percentile(stops, 0.99);
  report.stop_max = stops.empty() ? std::chrono::nanoseconds{} : stops.back();
  report.start_p50 = percentile(starts, 0.50);
  report.start_p99 = percentile(starts, 0.99);
  return report;
}

std::string format(const Report& r) {
  std::string text;
  text += "cycles started: " + std::to_string(r.started) + ", failed: " + std::to_string(r.failed) + "\n";
  if (!r.first_error.empty()) text += "first error: " + r.first_error + "\n";
  text += "threads before/after: " + std::to_string(r.threads_before) + "/" + std::to_string(r.threads_after) + "\n";
  text += "fds before/after: " + std::to_string(r.fds_before) + "/" + std::to_string(r.fds_after) + "\n";
  text += "samples delivered: " + std::to_string(r.samples) + "\n";
  text += "start p50 " + milliseconds(r.start_p50) + ", p99 " + milliseconds(r.start_p99) + "\n";
  text += "stop p50 " + milliseconds(r.stop_p50) + ", p99 " + milliseconds(r.stop_p99) + ", max " +
          milliseconds(r.stop_max) + "\n";
  text += r.clean() ? "clean\n" : "NOT CLEAN\n";
  return text;
}

}  // namespace capture::cycles
