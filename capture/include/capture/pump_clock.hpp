#pragma once
// The pump's time: when its turns come and what the clock reads at each. A session runs on
// the steady clock, sleeping one turn period between turns (the period is that sleep plus the
// turn's work; lost time is not caught up). Tests step the pump through its turns instead
// (capture/step_clock.hpp), so what a turn finds is set by the test, not by how long a sleep
// took under load.
//
// Threads: now() from any thread; await_turn() from the pump only; release() from the thread
// that stops the session.

#include <chrono>
#include <memory>

namespace capture {

class PumpClock {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kTurnPeriod = std::chrono::milliseconds(100);

  virtual ~PumpClock() = default;
  virtual Clock::time_point now() const = 0;
  // Returns when the pump's next turn is due.
  virtual void await_turn() = 0;
  // The session is stopping and waits for the pump's last turn: a clock that holds turns back
  // lets that one come.
  virtual void release() {}
};

// The steady clock, a turn every kTurnPeriod of sleep.
std::shared_ptr<PumpClock> steady_pump_clock();

}  // namespace capture
