#pragma once
// Keeps one capture's tap alive. When the tap's device dies, the keeper's thread tears it
// down and starts a new tap on the same HAL, at once and then with back-off, until one
// starts or the session stops; each new tap's buffer goes to the pump through a TapHandoff.
//
// Threads: start_first() and finish() on the session's caller thread, before run() starts
// and after it has returned; run() on the keeper's own thread, which between those two is
// the only caller of the HAL for this capture; device_died() on the HAL's listener thread;
// stop() on any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.hpp"
#include "status_board.hpp"

namespace capture::detail {

// From the keeper to the pump: the buffers of taps started since the pump last looked, in
// the order they started. Every one of them was started after the one before had stopped.
class TapHandoff {
 public:
  void offer(std::shared_ptr<process_tap::SharedSampleBuffer> buffer);
  // Swaps the waiting buffers into `out` (cleared first); no allocation when none wait.
  void take(std::vector<std::shared_ptr<process_tap::SharedSampleBuffer>>& out);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<process_tap::SharedSampleBuffer>> waiting_;
};

class TapKeeper {
 public:
  // What the taps lost on their side, in 16 kHz samples (each tap's own rate converted).
  struct Losses {
    double dropped = 0, gaps = 0;
    std::uint64_t overloads = 0;
    std::uint32_t devices_lost = 0;
  };

  TapKeeper(hal::AudioHal& hal, process_tap::TapNames names, std::optional<std::string> target,
            std::shared_ptr<StatusBoard> board, std::shared_ptr<TapHandoff> handoff,
            std::shared_ptr<PumpClock> clock);
  TapKeeper(const TapKeeper&) = delete;
  TapKeeper& operator=(const TapKeeper&) = delete;

  // Starts the first tap and returns its buffer, for the pump; errors are RawTap::start's.
  Result<std::shared_ptr<process_tap::SharedSampleBuffer>> start_first();
  // The keeper thread's body; returns soon after stop().
  void run();
  void stop();
  // Tears down the tap still held, if any, and returns what every tap lost.
  Losses finish() noexcept;

  // The first try after a death is at once; the waits between the next ones double up to
  // the longest, so a server that comes back is heard within a second and one that stays
  // away costs one short connection attempt a second.
  static constexpr std::chrono::milliseconds kFirstWait{100};
  static constexpr std::chrono::milliseconds kLongestWait{1000};

 private:
  void device_died();
  Result<process_tap::RawTap> start_tap();
  void retire(process_tap::RawTap tap) noexcept;

  hal::AudioHal& hal_;
  const process_tap::TapNames names_;
  const std::optional<std::string> target_;
  const std::shared_ptr<StatusBoard> board_;
  const std::shared_ptr<TapHandoff> handoff_;
  const std::shared_ptr<PumpClock> clock_;  // the pump's, so the board's times are on one clock

  std::mutex mutex_;  // guards the two flags; never held while calling the HAL
  std::condition_variable wake_;
  bool died_ = false;
  bool stopping_ = false;

  // Keeper thread only while it runs; the caller's thread before and after.
  std::optional<process_tap::RawTap> tap_;
  Losses losses_;
};

}  // namespace capture::detail
