#pragma once
// A pump clock for tests: a turn comes only when the test steps it, each one kTurnPeriod after
// the one before on a clock of its own, so a test says how many turns pass instead of sleeping
// and counting. A session that stops (release()) gets one more turn, the pump's last, so stop()
// returns without the test stepping; the clock can then serve the next session.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "capture/pump_clock.hpp"

namespace capture {

class StepClock final : public PumpClock {
 public:
  explicit StepClock(Clock::time_point start = Clock::time_point() + std::chrono::hours(1)) : now_(start) {}

  // Lets the pump take `turns` more turns and waits until it has finished them (it waits for
  // the next one again); false when it has not within `within`.
  bool step(std::uint64_t turns = 1, Clock::duration within = std::chrono::seconds(10));
  // Turns taken so far.
  std::uint64_t turns() const;

  Clock::time_point now() const override;
  void await_turn() override;
  void release() override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point now_;
  std::uint64_t granted_ = 0;
  std::uint64_t taken_ = 0;
  bool waiting_ = false;  // the pump is inside await_turn()
};

}  // namespace capture
