// Frame-message encoding: the table encoder against the JSON library's own dump of the
// same bytes. One batch is what a pump turn hands over at 16 kHz (1600 samples).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/frame_message.hpp"

namespace {

std::vector<std::int16_t> speech_like_batch() {
  std::vector<std::int16_t> samples(1600);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(12000.0 * std::sin(0.07 * double(i)) + 3000.0 * std::sin(0.9 * double(i)));
  return samples;
}

void BM_EncodeFrameMessage(benchmark::State& state) {
  const auto samples = speech_like_batch();
  for (auto _ : state) benchmark::DoNotOptimize(halvorine::audio::encode_frame_message(samples));
  state.SetItemsProcessed(state.iterations() * std::int64_t(samples.size()));
}
BENCHMARK(BM_EncodeFrameMessage);

void BM_EncodeWithJsonLibrary(benchmark::State& state) {
  const auto samples = speech_like_batch();
  for (auto _ : state) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (const auto s : samples) {
      const auto bits = static_cast<std::uint16_t>(s);
      bytes.push_back(std::uint8_t(bits & 0xFF));
      bytes.push_back(std::uint8_t(bits >> 8));
    }
    benchmark::DoNotOptimize(nlohmann::json(bytes).dump());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(samples.size()));
}
BENCHMARK(BM_EncodeWithJsonLibrary);

}  // namespace


