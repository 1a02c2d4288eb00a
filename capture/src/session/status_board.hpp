#pragma once
// Where a session's threads leave what they know for status() and the report: the pump
// after every turn, the keeper when the device dies and when a new tap cannot start yet.
// One mutex, held only to copy a few fields; never held while calling anything else.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "capture/capture.hpp"
#include "capture/timeline.hpp"

namespace capture::detail {

class StatusBoard {
 public:
  using Clock = std::chrono::steady_clock;

  // Pump: this turn handed on `silence` samples in place of time not delivered; `heard` when
  // real samples came from a device that is still alive; `gone` when the device is dead.
  void after_turn(Clock::time_point now, const Timeline& timeline, std::size_t silence, bool heard, bool gone);
  // Keeper: the device died; then, for each try at a new tap that failed, its error text.
  void device_lost(Clock::time_point now);
  void retry_failed(std::string reason);

  CaptureStatus snapshot() const;

  struct Totals {
    std::uint64_t delivered = 0, undelivered = 0, late = 0;
    std::uint32_t interruptions = 0;
  };
  Totals totals() const;

 private:
  void begin(CaptureStatus::Sound sound, Clock::time_point now);  // mutex_ held

  mutable std::mutex mutex_;
  CaptureStatus status_;
  std::optional<Clock::time_point> last_heard_;
  Totals totals_;
};

}  // namespace capture::detail
