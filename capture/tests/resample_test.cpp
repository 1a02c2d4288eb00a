/*
 * Checks the conversion of float samples to 16 kHz and then to 16-bit integers. A Resampler takes
 * a stream chunk by chunk, appends to the caller's output and keeps its state for the next call,
 * so the parameterised cases lead one object through several chunks and check that state after
 * each. Another test cuts one random signal in many ways and compares the results with the uncut
 * run. to_i16 keeps nothing between calls and needs only a table.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/resample.hpp"

namespace {

using capture::resample::Resampler;
using capture::resample::to_i16;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using ::testing::Pointwise;

// Each value equals its index in the stream, so an expected output reads directly as the source
// position it was interpolated at.
std::vector<float> iota(int first, int count) {
  std::vector<float> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<float>(first + i));
  return v;
}

// position counts input samples from the start of the next chunk, so -1 means this chunk's last
// sample, which is carried over in last_sample. input must not be empty, because the test calls
// back() on it.
struct Chunk {
  std::vector<float> input;
  std::vector<float> output;
  double position;  // after this chunk
};

struct StreamCase {
  const char* name;
  double rate;
  std::vector<Chunk> chunks;
};

class ResamplerStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ResamplerStream, YieldsTheInterpolatedSamplesAndCarriesPosition) {
  const auto& c = GetParam();
  Resampler r(c.rate);
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    const auto& chunk = c.chunks[i];
    std::vector<float> out;
    r.process(chunk.input, out);
    EXPECT_THAT(out, Pointwise(FloatNear(1e-6f), chunk.output));
    EXPECT_NEAR(r.position, chunk.position, 1e-12);
    EXPECT_EQ(r.last_sample, chunk.input.back());
    EXPECT_TRUE(r.primed);
  }
}

// At 48000 Hz the step is 3: inputs 0 to 9 give 0, 3 and 6, while 9 waits for a right-hand
// neighbour, leaving 9 - 10 = -1. At 44100 Hz the step is 2.75625, so the fourth output would fall
// at 8.26875, which is 0.26875 into the next chunk.
INSTANTIATE_TEST_SUITE_P(
    Rates, ResamplerStream,
    ::testing::Values(
        StreamCase{"from48000", 48000.0, {{iota(0, 10), {0, 3, 6}, -1.0}, {iota(10, 10), {9, 12, 15, 18}, 1.0}}},
        // Equal rates: each chunk's last sample comes out with the next chunk.
        StreamCase{"from16000", 16000.0, {{iota(0, 4), {0, 1, 2}, -1.0}, {iota(4, 3), {3, 4, 5}, -1.0}}},
        StreamCase{"from8000", 8000.0, {{iota(0, 3), {0, 0.5f, 1, 1.5f}, -1.0}, {iota(3, 1), {2, 2.5f}, -1.0}}},
        StreamCase{"from44100",
                   44100.0,
                   {{{0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}, {0.0f, 0.275625f, 0.55125f}, 0.26875}}},
        // A one-sample first chunk yields nothing yet; its sample opens the next chunk's output.
        StreamCase{"single sample first", 48000.0, {{{5.0f}, {}, -1.0}, {iota(6, 4), {5.0f, 8.0f}, 1.0}}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST(Resampler, RatioFromSourceRate) {
  const struct {
    double rate;
    double ratio;
  } cases[] = {
      {48000.0, 1.0 / 3.0},
      {44100.0, 16000.0 / 44100.0},
      {16000.0, 1.0},
      {0.0, 1.0},
      {-44100.0, 1.0},
      {std::numeric_limits<double>::quiet_NaN(), 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const Resampler r(c.rate);
    EXPECT_DOUBLE_EQ(r.ratio, c.ratio);
    EXPECT_EQ(r.position, 0.0);
    EXPECT_FALSE(r.primed);
  }
  EXPECT_DOUBLE_EQ(1.0 / Resampler(44100.0).ratio, 2.75625);
}

TEST(Resampler, EmptyChunkOrNonPositiveRatioLeavesStateUntouched) {
  Resampler fresh(48000.0);
  std::vector<float> out{7.0f};
  fresh.process({}, out);
  EXPECT_FALSE(fresh.primed);
  EXPECT_EQ(fresh.position, 0.0);
  EXPECT_THAT(out, ElementsAreArray({7.0f}));  // appends only, never clears

  Resampler mid(48000.0);
  mid.process(iota(0, 10), out);
  const auto before = mid;
  mid.process({}, out);
  EXPECT_EQ(mid.position, before.position);
  EXPECT_EQ(mid.last_sample, before.last_sample);

  Resampler zero(48000.0);
  // Set by hand, because the constructor turns a rate of zero into a ratio of 1.
  zero.ratio = 0.0;
  out.clear();
  zero.process(iota(0, 10), out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(zero.primed);
}

// The output must not depend on how the input is split into chunks: the pump's turns cut
// the stream wherever the 100 ms fall.
TEST(Resampler, OutputIsIndependentOfChunking) {
  std::mt19937 rng(20261216);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> signal(20000);
  for (float& x : signal) x = sample(rng);

  for (const double rate : {48000.0, 44100.0, 22050.0, 16000.0, 8000.0}) {
    SCOPED_TRACE(rate);
    std::vector<float> whole;
    Resampler(rate).process(signal, whole);
    // The last input only serves as a neighbour, so the count falls slightly short: at 8000 Hz the
    // outputs at 0, 0.5, ..., 19998.5 number 39998 against 40000, just within the tolerance.
    EXPECT_NEAR(static_cast<double>(whole.size()), static_cast<double>(signal.size()) * 16000.0 / rate, 2.0);

    for (int split = 0; split < 5; ++split) {
      Resampler r(rate);
      std::vector<float> pieces;
      // The lower bound of 0 mixes empty chunks into the stream; they must change nothing.
      std::uniform_int_distribution<std::size_t> length(0, split == 0 ? 3 : 2000);  // split 0: tiny chunks
      for (std::size_t at = 0; at < signal.size();) {
        const auto n = std::min(length(rng), signal.size() - at);
        r.process(std::span(signal).subspan(at, n), pieces);
        at += n;
      }
      ASSERT_EQ(pieces.size(), whole.size());
      // Carrying the position across chunks can round differently from one long run, so the values
      // may differ slightly, but their number may not.
      EXPECT_THAT(pieces, Pointwise(FloatNear(1e-5f), whole));
    }
  }
}

// The scale is 32767 on both sides, so -1.0 gives -32767 and not -32768. Fractions are cut towards
// zero: 0.5 becomes 16383.5 and then 16383, and -0.5 becomes -16383. Infinities clamp like other
// values out of range, and NaN becomes 0.
TEST(ToI16, ScalesClampsAndTruncates) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> input{1.0f, -1.0f, 0.5f, -0.5f, 1.5f, inf, -2.0f, -inf, 0.99999f, -0.00001f,
                                 std::numeric_limits<float>::quiet_NaN(), 0.0f};
  const std::vector<std::int16_t> expected{32767, -32767, 16383, -16383, 32767, 32767,
                                           -32767, -32767, 32766, 0, 0, 0};
  std::vector<std::int16_t> out{1, 2, 3};  // stale content is replaced, not appended to
  to_i16(input, out);
  EXPECT_EQ(out, expected);

  to_i16({}, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
