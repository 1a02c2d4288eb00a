#include <algorithm>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "capture/process_tap.hpp"

namespace {

using capture::hal::AudioBuffer;
using capture::hal::AudioBufferList;
using capture::process_tap::io_proc;
using capture::process_tap::SharedSampleBuffer;

// One AudioBuffer as a test writes it: its channel count, its samples (nullopt: null
// mData) and, if set, a byte size other than the samples' own.
struct BufferSpec {
  std::uint32_t channels;
  std::optional<std::vector<float>> samples;
  // Lets a case claim a size its data does not have, such as 3 bytes for one float, or 16 bytes
  // behind a null mData.
  std::optional<std::uint32_t> byte_size = std::nullopt;
};

std::vector<float> ramp(int count, float scale) {
  std::vector<float> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<float>(i) * scale);
  return v;
}

// Runs io_proc over the described buffers on top of `existing` samples; returns the samples after.
std::vector<float> mix(std::vector<BufferSpec> specs, std::vector<float> existing = {}) {
  std::vector<AudioBuffer> buffers;
  for (auto& spec : specs) {
    AudioBuffer b;
    b.mNumberChannels = spec.channels;
    if (spec.samples) {
      // Points into the vectors owned by `specs`, a by-value parameter, so the pointers stay valid
      // until io_proc has returned.
      b.mData = spec.samples->data();
      b.mDataByteSize = static_cast<std::uint32_t>(spec.samples->size() * sizeof(float));
    }
    if (spec.byte_size) b.mDataByteSize = *spec.byte_size;
    buffers.push_back(b);
  }
  // The array's address is taken only after the last push_back, since growth would move the
  // elements.
  const AudioBufferList list{.mNumberBuffers = static_cast<std::uint32_t>(buffers.size()), .mBuffers = buffers.data()};
  SharedSampleBuffer shared;
  shared.samples = std::move(existing);
  // The null time stamps must be accepted: mixing does not depend on knowing the time.
  EXPECT_EQ(io_proc(1, nullptr, &list, nullptr, nullptr, nullptr, &shared), 0);
  return shared.samples;
}

// One buffer is averaged over its own channels: 1, 2, 3 gives 2. Several buffers count as one
// channel each, whatever their channel counts say. Null buffers stay out of the divisor, so 2, 4
// and 4, 8 beside a null one give 3, 6. An empty buffer that is not null still counts as the
// shortest and leaves nothing to mix.
TEST(IoProc, MixesEachLayoutToMono) {
  const auto mean = [](const std::vector<float>& a, const std::vector<float>& b, std::size_t n) {
    std::vector<float> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back((a[i] + b[i]) / 2.0f);
    return out;
  };
  // Sample i is i in one and 3i in the other, so the mean is 2i, running from 0 to 158 over the 80
  // samples both have.
  const auto r100 = ramp(100, 1.0f), r80 = ramp(80, 3.0f);
  const struct {
    const char* name;
    std::vector<BufferSpec> buffers;
    std::vector<float> expected;
  } cases[] = {
      {"no buffers", {}, {}},
      {"mono copied", {{1, std::vector<float>{0.5f, -0.25f, 1.0f}}}, {0.5f, -0.25f, 1.0f}},
      {"zero channels is mono", {{0, std::vector<float>{0.5f, -0.25f}}}, {0.5f, -0.25f}},
      {"stereo, odd sample dropped", {{2, std::vector<float>{1, 3, -2, 4, 9}}}, {2, 1}},
      {"three channels", {{3, std::vector<float>{1, 2, 3, -3, 0, 0}}}, {2, -1}},
      {"fewer samples than channels", {{4, std::vector<float>{1, 2, 3}}}, {}},
      {"three bytes", {{1, std::vector<float>{1}, 3}}, {}},
      {"null data", {{1, std::nullopt, 16}}, {}},
      {"two buffers, shortest wins", {{1, r100}, {1, r80}}, mean(r100, r80, 80)},
      {"buffer channel counts ignored", {{2, std::vector<float>{1, 3}}, {5, std::vector<float>{3, 5}}}, {2, 4}},
      {"null buffer not counted", {{1, std::nullopt}, {1, std::vector<float>{0.3f, -0.7f}}}, {0.3f, -0.7f}},
      {"three buffers, one null",
       {{1, std::vector<float>{2, 4}}, {1, std::nullopt}, {1, std::vector<float>{4, 8}}},
       {3, 6}},
      {"all buffers null", {{1, std::nullopt}, {1, std::nullopt}}, {}},
      {"empty buffer among others", {{1, std::vector<float>{5}, 0}, {1, std::vector<float>{1, 2}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mix(c.buffers), c.expected);
  }
}

// Covers both mixing paths, one stereo buffer and two mono ones: each turns 1 and 3 into 2 and
// must put it after the 7 already there.
TEST(IoProc, AppendsAfterWhatIsAlreadyBuffered) {
  EXPECT_EQ(mix({{2, std::vector<float>{1, 3}}}, {7}), (std::vector<float>{7, 2}));
  EXPECT_EQ(mix({{1, std::vector<float>{1}}, {1, std::vector<float>{3}}}, {7}), (std::vector<float>{7, 2}));
}

// Input the device skipped (a hole in the server's stream) must be counted, and its time kept
// as silence: a callback whose time stamp starts after the previous one ended.
TEST(IoProc, CountsFramesTheDeviceSkipped) {
  struct Call {
    double sample_time;
    std::uint32_t channels = 1;
    std::uint32_t flags = capture::hal::kAudioTimeStampSampleTimeValid;
  };
  const struct {
    const char* name;
    std::vector<Call> calls;
    std::uint64_t gaps;
  } cases[] = {
      {"back to back", {{0}, {480}, {960}}, 0},
      {"one hole", {{0}, {1000}, {1480}}, 520},
      {"two holes", {{0}, {500}, {1000}}, 40},
      {"a late first call is no loss", {{96000}}, 0},
      {"time going back is a restart", {{48000}, {0}, {480}}, 0},
      {"frames, not samples, of a stereo buffer", {{0, 2}, {240, 2}}, 0},
      {"no valid time, nothing known", {{0, 1, 0}, {5000, 1, 0}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedSampleBuffer shared;
    std::vector<float> samples(480, 0.25f);
    std::size_t frames = 0;
    for (const auto& call : c.calls) {
      frames += samples.size() / call.channels;
      const AudioBuffer buffer{.mNumberChannels = call.channels,
                               .mDataByteSize = static_cast<std::uint32_t>(samples.size() * sizeof(float)),
                               .mData = samples.data()};
      const AudioBufferList list{.mNumberBuffers = 1, .mBuffers = &buffer};
      const capture::hal::AudioTimeStamp time{.mSampleTime = call.sample_time, .mFlags = call.flags};
      io_proc(1, &time, &list, &time, nullptr, &time, &shared);
    }
    EXPECT_EQ(shared.lost.gaps.load(), c.gaps);
    EXPECT_EQ(shared.lost.dropped.load(), 0u);
    EXPECT_EQ(shared.samples.size(), frames + c.gaps);
    EXPECT_EQ(static_cast<std::uint64_t>(std::count(shared.samples.begin(), shared.samples.end(), 0.0f)), c.gaps);
  }
}

TEST(IoProc, IgnoresMissingListOrClientData) {
  SharedSampleBuffer shared;
  std::vector<float> data{1.0f};
  const AudioBuffer buffer{.mNumberChannels = 1, .mDataByteSize = 4, .mData = data.data()};
  const AudioBufferList list{.mNumberBuffers = 1, .mBuffers = &buffer};
  EXPECT_EQ(io_proc(1, nullptr, nullptr, nullptr, nullptr, nullptr, &shared), 0);
  EXPECT_EQ(io_proc(1, nullptr, &list, nullptr, nullptr, nullptr, nullptr), 0);
  // Claims two buffers but has no array, so the count alone must not lead io_proc to read through
  // the null pointer.
  const AudioBufferList no_array{.mNumberBuffers = 2, .mBuffers = nullptr};
  EXPECT_EQ(io_proc(1, nullptr, &no_array, nullptr, nullptr, nullptr, &shared), 0);
  EXPECT_TRUE(shared.samples.empty());
}

}  // namespace
