/*
 * Turns a batch's loudest sample into decibels and then into a fixed-width text bar. Silence and
 * anything quieter than -60 dB land on the same floor.
 */
#include "level_meter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace capture::tools {

namespace {
constexpr double kFloorDb = -60.0;
constexpr int kBarWidth = 30;
}  // namespace

int peak_of(std::span<const std::int16_t> samples) {
  int peak = 0;
  // Widened to int first, so -32768 gives 32768, which an int16_t cannot hold.
  for (std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

double dbfs(int peak) {
  if (peak <= 0) return kFloorDb;
  return std::max(kFloorDb, 20.0 * std::log10(peak / 32768.0));
}

std::string meter_line(double done_seconds, double total_seconds, int peak) {
  const double db = dbfs(peak);
  // A peak of 16384 is about -6 dB, so 54 / 60 * 30 fills 27 of the 30 cells.
  const int filled = static_cast<int>(std::lround((db - kFloorDb) / -kFloorDb * kBarWidth));
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  char line[128];
  std::snprintf(line, sizeof line, "%6.1f / %.1f s  [%s]  %6.1f dBFS", done_seconds, total_seconds, bar.c_str(), db);
  return line;
}

}  // namespace capture::tools
