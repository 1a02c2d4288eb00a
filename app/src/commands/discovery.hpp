#pragma once
// The page-facing records of capture target discovery and the bodies of the two commands
// that return them. The engine's records carry over field by field, in list order.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/ipc.hpp"

namespace halvorine::commands {

struct TapTarget {
  std::string id;
  std::string name;
  bool is_default = false;
};

struct TapLevel {
  std::string id;
  float peak = 0.0f;
};

// {"id","name","is_default"} and {"id","peak"}, members in field order. A finite peak is
// the shortest decimal that reads back as the same 32-bit float; a non-finite one is null.
shell::Json to_json(const TapTarget& target);
shell::Json to_json(const TapLevel& level);
shell::Json peak_json(float peak);

std::vector<TapTarget> list_tap_targets();

// "durMs" as given (absent: 1000), held to 100..5000 ms.
std::chrono::nanoseconds probe_window(std::optional<std::uint64_t> dur_ms);
// Returns at once: the engine does not wait for the window.
std::vector<TapLevel> probe_tap_levels(std::optional<std::uint64_t> dur_ms);

}  // namespace halvorine::commands
