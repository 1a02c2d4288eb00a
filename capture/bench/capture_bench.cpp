// The two hot paths of a capture: the IO callback (every ~10 ms on the audio server's
// thread) and one pump turn (every 100 ms).

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/process_tap.hpp"
#include "capture/resample.hpp"

namespace {

namespace hal = capture::hal;
using capture::process_tap::SharedSampleBuffer;

std::vector<float> tone(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.5f * std::sin(0.0576f * static_cast<float>(i));
  return v;
}

void run_io_proc(benchmark::State& state, const hal::AudioBufferList& list) {
  SharedSampleBuffer shared;
  shared.samples.reserve(4800);
  for (auto _ : state) {
    hal::Status status = capture::process_tap::io_proc(1, nullptr, &list, nullptr, nullptr, nullptr, &shared);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(shared.samples.data());
    shared.samples.clear();  // keeps capacity, as between two pump drains
  }
}

// 10 ms of 48 kHz stereo, one interleaved buffer.
void BM_IoProcInterleavedStereo480(benchmark::State& state) {
  auto data = tone(960);
  const hal::AudioBuffer buffer{.mNumberChannels = 2, .mDataByteSize = 960 * 4, .mData = data.data()};
  run_io_proc(state, {.mNumberBuffers = 1, .mBuffers = &buffer});
}
BENCHMARK(BM_IoProcInterleavedStereo480);

// 10 ms of 48 kHz stereo, one buffer per channel.
void BM_IoProcTwoBuffers480(benchmark::State& state) {
  auto left = tone(480), right = tone(480);
  const hal::AudioBuffer buffers[] = {{.mNumberChannels = 1, .mDataByteSize = 480 * 4, .mData = left.data()},
                                      {.mNumberChannels = 1, .mDataByteSize = 480 * 4, .mData = right.data()}};
  run_io_proc(state, {.mNumberBuffers = 2, .mBuffers = buffers});
}
BENCHMARK(BM_IoProcTwoBuffers480);

// One pump turn's conversion: 100 ms of 48 kHz mono to 1600 16-bit samples, with the
// output vectors kept across turns as the pump keeps them.
void BM_PumpTurn4800(benchmark::State& state) {
  const auto input = tone(4800);
  capture::resample::Resampler resampler(48000.0);
  std::vector<float> resampled;
  std::vector<std::int16_t> pcm;
  for (auto _ : state) {
    resampled.clear();
    resampler.process(input, resampled);
    capture::resample::to_i16(resampled, pcm);
    benchmark::DoNotOptimize(pcm.data());
  }
}
BENCHMARK(BM_PumpTurn4800);

}  // namespace
