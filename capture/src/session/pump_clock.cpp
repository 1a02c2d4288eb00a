#include "capture/pump_clock.hpp"

#include <thread>

namespace capture {

namespace {
class SteadyPumpClock final : public PumpClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  void await_turn() override { std::this_thread::sleep_for(kTurnPeriod); }
};
}  // namespace

std::shared_ptr<PumpClock> steady_pump_clock() { return std::make_shared<SteadyPumpClock>(); }

}  // namespace capture
