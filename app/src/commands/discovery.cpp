#include "commands/discovery.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "capture/process_tap.hpp"

namespace halvorine::commands {

namespace process_tap = capture::process_tap;

std::vector<TapTarget> list_tap_targets() {
  std::vector<TapTarget> targets;
  for (auto& info : process_tap::list_targets())
    targets.push_back({.id = std::move(info.id), .name = std::move(info.name), .is_default = info.is_default});
  return targets;
}

std::chrono::nanoseconds probe_window(std::optional<std::uint64_t> dur_ms) {
  const std::uint64_t ms = std::clamp<std::uint64_t>(dur_ms.value_or(1000), 100, 5000);
  return std::chrono::seconds(ms / 1000) + std::chrono::nanoseconds((ms % 1000) * 1'000'000);
}

std::vector<TapLevel> probe_tap_levels(std::optional<std::uint64_t> dur_ms) {
  std::vector<TapLevel> levels;
  for (auto& info : process_tap::probe_levels(probe_window(dur_ms)))
    levels.push_back({.id = std::move(info.id), .peak = info.peak});
  return levels;
}

}  // namespace halvorine::commands
