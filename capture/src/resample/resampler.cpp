/*
 * Converts a stream of chunks to kOutputRate by linear interpolation, carrying the read position
 * and the last sample from call to call so that chunk borders leave no seam.
 */
#include <cmath>
#include <cstdint>

#include "capture/resample.hpp"

namespace capture::resample {

Resampler::Resampler(double source_rate) : ratio(source_rate > 0.0 ? kOutputRate / source_rate : 1.0) {}

void Resampler::process(std::span<const float> input, std::vector<float>& out) {
  if (input.empty() || !(ratio > 0.0)) return;
  if (!primed) {
    last_sample = input[0];
    primed = true;
  }
  const double step = 1.0 / ratio;
  const double n = static_cast<double>(input.size());
  double p = position;
  // p starts at -1 or later, so i is at least -1 and i + 1 stays inside the chunk.
  while (p < n - 1.0) {
    const double f = std::floor(p);
    const auto i = static_cast<std::int64_t>(f);
    const float a = i < 0 ? last_sample : input[static_cast<std::size_t>(i)];
    const float b = input[static_cast<std::size_t>(i + 1)];
    const auto t = static_cast<float>(p - f);
    out.push_back((b - a) * t + a);
    p += step;
    position = p;
  }
  last_sample = input.back();
  // Starting at 0 with step 2 and three samples, p ends at 2 and position becomes -1, so the next
  // chunk begins exactly on last_sample.
  position = p - n;
}

}  // namespace capture::resample
