#include <algorithm>
#include <cmath>
#include <cstdint>

#include "capture/resample.hpp"

namespace capture::resample {

namespace {

std::int16_t convert(float x) {
  if (std::isnan(x)) return 0;
  const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  // After the clamp the product lies within [-32767, 32767]; the cast truncates toward zero.
  return static_cast<std::int16_t>(scaled);
}

}  // namespace

void to_i16(std::span<const float> input, std::vector<std::int16_t>& out) {
  out.clear();
  out.reserve(input.size());
  for (const float x : input) out.push_back(convert(x));
}

}  // namespace capture::resample
