#include <chrono>
#include <utility>

#include "capture/capture.hpp"
#include "capture/resample.hpp"

namespace capture {

namespace {

constexpr auto kTurnPeriod = std::chrono::milliseconds(100);

void run_pump(const std::atomic<bool>& stop_flag, process_tap::SharedSampleBuffer& buffer, double sample_rate,
              FrameSink& sink) {
  resample::Resampler resampler(sample_rate);
  // Kept across turns so that, once grown, turns no longer allocate.
  std::vector<float> resampled;
  std::vector<std::int16_t> pcm;
  for (;;) {
    std::this_thread::sleep_for(kTurnPeriod);
    // Read before draining: the turn that sees the flag still delivers what it drains.
    const bool stopping = stop_flag.load(std::memory_order_acquire);
    std::vector<float> taken;
    {
      const std::lock_guard lock(buffer.mutex);
      taken.swap(buffer.samples);
    }
    if (!taken.empty()) {
      resampled.clear();
      resampler.process(taken, resampled);
      if (!resampled.empty()) {
        resample::to_i16(resampled, pcm);
        if (sink) sink(pcm);
      }
    }
    if (stopping) return;
  }
}

}  // namespace

std::thread spawn_pump(std::shared_ptr<std::atomic<bool>> stop_flag,
                       std::shared_ptr<process_tap::SharedSampleBuffer> buffer, double sample_rate, FrameSink sink) {
  return std::thread([stop_flag = std::move(stop_flag), buffer = std::move(buffer), sample_rate,
                      sink = std::move(sink)]() mutable noexcept {
    try {
      run_pump(*stop_flag, *buffer, sample_rate, sink);
    } catch (...) {
      // A pump that fails (out of memory, a sink that throws) just stops delivering;
      // stop() still joins it and tears the tap down.
    }
    // The sink and both references are released here, before the thread ends, so a
    // joined pump holds nothing any more.
    sink = nullptr;
    buffer.reset();
    stop_flag.reset();
  });
}

}  // namespace capture
