#pragma once
// Conversion of the tap's mono float samples to what the page receives: 16000 Hz mono,
// signed 16-bit. Plain two-point linear interpolation, no filter.

#include <cstdint>
#include <span>
#include <vector>

namespace capture::resample {

inline constexpr double kOutputRate = 16000.0;

// A streaming converter fed one chunk at a time. It carries its read position and the
// previous chunk's last sample across calls, so the output does not depend on how the
// input is split into chunks (up to the last bits of the carried position).
struct Resampler {
  double ratio = 1.0;       // output rate / input rate
  double position = 0.0;    // where the next output falls, in input samples from the next chunk's start
  float last_sample = 0.0f; // last input sample of the previous chunk
  bool primed = false;      // last_sample has been set from real input

  // ratio = 16000 / source_rate, or 1.0 when source_rate is not greater than 0 (NaN included).
  explicit Resampler(double source_rate);

  // Appends this chunk's outputs to `out` (which it does not clear).
  void process(std::span<const float> input, std::vector<float>& out);
};

// Clears `out` and appends one sample per input: clamped to [-1, 1], scaled by 32767,
// truncated toward zero; NaN gives 0. -32768 is never produced.
void to_i16(std::span<const float> input, std::vector<std::int16_t>& out);

}  // namespace capture::resample
