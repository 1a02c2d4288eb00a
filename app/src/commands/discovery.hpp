#pragma once
// The page-facing records of capture target discovery and the bodies of the two commands
// that return them. The engine's records carry over field by field, in list order.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/values.hpp"

namespace halvorine::commands {

// {"id","name","is_default"} and {"id","peak"}, members in field order. A finite peak is
// the shortest decimal that reads back as the same 32-bit float; a non-finite one is null.
struct TapTarget {
  std::string id;
  std::string name;
  bool is_default = false;

  static constexpr std::string_view type_name = "TapTarget";
  static constexpr auto fields() {
    return std::tuple{shell::field("id", &TapTarget::id), shell::field("name", &TapTarget::name),
                      shell::field("is_default", &TapTarget::is_default)};
  }
};

struct TapLevel {
  std::string id;
  float peak = 0.0f;

  static constexpr std::string_view type_name = "TapLevel";
  static constexpr auto fields() {
    return std::tuple{shell::field("id", &TapLevel::id), shell::field("peak", &TapLevel::peak)};
  }
};

inline shell::Json to_json(const TapTarget& target) { return shell::Value<TapTarget>::write(target); }
inline shell::Json to_json(const TapLevel& level) { return shell::Value<TapLevel>::write(level); }
inline shell::Json peak_json(float peak) { return shell::Value<float>::write(peak); }

std::vector<TapTarget> list_tap_targets();

// "durMs" as given (absent: 1000), held to 100..5000 ms.
std::chrono::nanoseconds probe_window(std::optional<std::uint64_t> dur_ms);
// Returns at once: the engine does not wait for the window.
std::vector<TapLevel> probe_tap_levels(std::optional<std::uint64_t> dur_ms);

}  // namespace halvorine::commands
