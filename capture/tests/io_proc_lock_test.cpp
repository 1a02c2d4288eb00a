#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/process_tap.hpp"

namespace {

using capture::process_tap::io_proc;
using capture::process_tap::SharedSampleBuffer;

// The IO thread must never wait for the pump: a held lock costs that callback's samples,
// which are counted as dropped (and are not mistaken for a hole afterwards), and whose time
// comes back as silence before the next callback's samples.
TEST(IoProcLock, BusyLockDropsTheCallbackWithoutWaitingAndCountsIt) {
  SharedSampleBuffer shared;
  std::vector<float> data{0.5f, 0.25f};
  const capture::hal::AudioBuffer buffer{.mNumberChannels = 1, .mDataByteSize = 8, .mData = data.data()};
  const capture::hal::AudioBufferList list{.mNumberBuffers = 1, .mBuffers = &buffer};
  const auto call = [&](double sample_time) {
    capture::hal::Status status = -1;
    const capture::hal::AudioTimeStamp time{.mSampleTime = sample_time,
                                            .mFlags = capture::hal::kAudioTimeStampSampleTimeValid};
    std::thread io([&] { status = io_proc(1, &time, &list, &time, nullptr, &time, &shared); });
    io.join();  // would hang here if io_proc waited for the lock
    return status;
  };
  {
    const std::lock_guard held(shared.mutex);
    EXPECT_EQ(call(0), 0);
  }
  EXPECT_TRUE(shared.samples.empty());
  EXPECT_EQ(shared.lost.dropped.load(), 2u);
  EXPECT_EQ(call(2), 0);
  EXPECT_EQ(shared.samples, (std::vector<float>{0.0f, 0.0f, 0.5f, 0.25f}));
  EXPECT_EQ(shared.lost.dropped.load(), 2u);
  EXPECT_EQ(shared.lost.gaps.load(), 0u);
}

}  // namespace
