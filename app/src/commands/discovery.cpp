#include "commands/discovery.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "capture/process_tap.hpp"

namespace halvorine::commands {

namespace process_tap = capture::process_tap;

shell::Json to_json(const TapTarget& target) {
  return {{"id", target.id}, {"name", target.name}, {"is_default", target.is_default}};
}

shell::Json to_json(const TapLevel& level) { return {{"id", level.id}, {"peak", peak_json(level.peak)}}; }

shell::Json peak_json(float peak) {
  if (!std::isfinite(peak)) return nullptr;
  // The shortest text for the float, read back as the double nearest to it: the writer then
  // prints those digits (0.1f as 0.1, not 0.10000000149011612) and adds ".0" to integers.
  // (from_chars, unlike strtod, ignores the locale GTK installs.)
  std::array<char, 32> buf{};
  double nearest = peak;
  if (auto out = std::to_chars(buf.data(), buf.data() + buf.size(), peak); out.ec == std::errc{})
    std::from_chars(buf.data(), out.ptr, nearest);
  return nearest;
}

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
