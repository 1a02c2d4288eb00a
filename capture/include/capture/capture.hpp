#pragma once
// A running capture of the whole system output: the process tap plus a pump thread that
// every 100 ms drains what the tap collected, converts it to 16 kHz mono 16-bit samples
// and hands it to a sink.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "capture/hal.hpp"
#include "capture/process_tap.hpp"

namespace capture {

template <class T>
using Result = std::expected<T, std::string>;

// Called on the pump thread only, never concurrently with itself, at most once per turn
// and only with at least one sample (mono, 16000 Hz). The samples are valid during the
// call only. It reports nothing: a failed delivery is the sink's own business, and the
// pump goes on. It should return promptly; the next turn's sleep starts after it.
using FrameSink = std::move_only_function<void(std::span<const std::int16_t>)>;

// Called at most once, on the HAL's own thread, when the capture device dies (its sound
// server went away): from then on nothing more is captured, and the session still has to
// be stopped. It must return at once and must not stop the session itself.
using DeviceLostHandler = std::move_only_function<void()>;

// How a capture went, as stop() found it. Losses are in samples at the tap's own rate.
struct CaptureReport {
  double sample_rate = process_tap::kFallbackSampleRate;
  std::uint64_t dropped = 0;    // not taken into the buffer: the pump was swapping it out
  std::uint64_t gaps = 0;       // skipped by the sound server (holes in its stream)
  std::uint64_t overloads = 0;  // overflows the server reported without saying how much
  bool device_lost = false;     // the sound server went away during the capture

  std::uint64_t lost_samples() const { return dropped + gaps; }
  bool clean() const { return lost_samples() == 0 && overloads == 0 && !device_lost; }
};

// "0 samples lost", or e.g. "4800 samples lost (100.0 ms): 4800 dropped while the buffer
// was busy, 0 skipped by the sound server; 2 overflows reported by the sound server".
std::string describe_losses(const CaptureReport& report);

class CaptureSession;

namespace detail {
// How start() makes the pump thread; tests pass one that fails the way std::thread can.
using PumpSpawner = std::thread (*)(std::shared_ptr<std::atomic<bool>>, std::shared_ptr<process_tap::SharedSampleBuffer>,
                                    double, FrameSink);
Result<CaptureSession> start_with(hal::AudioHal& hal, const process_tap::TapNames& names,
                                  std::optional<std::string> target, FrameSink sink,
                                  DeviceLostHandler on_device_lost, PumpSpawner spawn);
}  // namespace detail

class CaptureSession {
 public:
  CaptureSession(CaptureSession&&) noexcept;
  CaptureSession& operator=(CaptureSession&&) noexcept;
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;
  // Discarding a running session stops it, exactly as stop() does.
  ~CaptureSession();

  // Returns once the pump has delivered its last turn and exited and the tap is gone,
  // with what the capture lost. A session stopped before (or moved from) reports nothing.
  CaptureReport stop() &&;

 private:
  friend Result<CaptureSession> detail::start_with(hal::AudioHal&, const process_tap::TapNames&,
                                                  std::optional<std::string>, FrameSink,
                                                  DeviceLostHandler, detail::PumpSpawner);
  CaptureSession(hal::AudioHal& hal, process_tap::RawTap tap, std::shared_ptr<std::atomic<bool>> stop_flag,
                 std::thread pump);
  CaptureReport stop_now() noexcept;

  hal::AudioHal* hal_ = nullptr;
  std::optional<process_tap::RawTap> tap_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::optional<std::thread> pump_;
};

// Starts the tap on `hal`, named by `names`, and the pump. `target` is passed to the tap, which captures the
// whole system output whatever it says. Blocks until the device runs and the pump exists.
// On failure nothing is left running and the sink has been released; that includes a
// pump thread the system refuses to create ("could not start the pump thread: ...").
Result<CaptureSession> start(hal::AudioHal& hal, const process_tap::TapNames& names,
                             std::optional<std::string> target, FrameSink sink,
                             DeviceLostHandler on_device_lost = nullptr);

// Starts the pump thread (see the header comment) and returns it.
std::thread spawn_pump(std::shared_ptr<std::atomic<bool>> stop_flag,
                       std::shared_ptr<process_tap::SharedSampleBuffer> buffer, double sample_rate, FrameSink sink);

}  // namespace capture
