#include "capture/step_clock.hpp"

#include <algorithm>

namespace capture {

bool StepClock::step(std::uint64_t turns, Clock::duration within) {
  std::unique_lock lock(mutex_);
  granted_ += turns;
  changed_.notify_all();
  return changed_.wait_for(lock, within, [&] { return taken_ >= granted_ && waiting_; });
}

std::uint64_t StepClock::turns() const {
  const std::lock_guard lock(mutex_);
  return taken_;
}

PumpClock::Clock::time_point StepClock::now() const {
  const std::lock_guard lock(mutex_);
  return now_;
}

void StepClock::await_turn() {
  std::unique_lock lock(mutex_);
  waiting_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return taken_ < granted_; });
  waiting_ = false;
  ++taken_;
  now_ += kTurnPeriod;
}

void StepClock::release() {
  // One more turn: the stopping pump's last, which finds the stop flag set. The clock then
  // serves a later session as it served this one.
  const std::lock_guard lock(mutex_);
  granted_ = std::max(granted_, taken_ + 1);
  changed_.notify_all();
}

}  // namespace capture
