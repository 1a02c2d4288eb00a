#include "capture/process_tap.hpp"

namespace capture::process_tap {

// The engine always taps the whole system output, so there is one target and its level
// is reported without listening.
std::vector<TargetInfo> list_targets() {
  return {TargetInfo{.id = "system", .name = "System output (everything you hear)", .is_default = true}};
}

std::vector<LevelInfo> probe_levels(std::chrono::nanoseconds) { return {LevelInfo{.id = "system", .peak = 1.0f}}; }

}  // namespace capture::process_tap
