#pragma once
// The terminal line that shows a capture's progress and level.

#include <cstdint>
#include <span>
#include <string>

namespace capture::tools {

// Peak magnitude of a batch, 0..32768.
int peak_of(std::span<const std::int16_t> samples);

// Peak in dB relative to full scale; -inf for silence is shown as the floor.
double dbfs(int peak);

// "  3.2 / 10.0 s  [#######.............]  -12.4 dBFS" (the bar spans -60..0 dBFS).
std::string meter_line(double done_seconds, double total_seconds, int peak);

}  // namespace capture::tools
