#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/process_tap.hpp"

namespace {

using capture::process_tap::io_proc;
using capture::process_tap::SharedSampleBuffer;

// The IO thread must never wait for the pump: a held lock costs that callback's samples.
TEST(IoProcLock, BusyLockDropsTheCallbackWithoutWaiting) {
  SharedSampleBuffer shared;
  std::vector<float> data{0.5f, 0.25f};
  const capture::hal::AudioBuffer buffer{.mNumberChannels = 1, .mDataByteSize = 8, .mData = data.data()};
  const capture::hal::AudioBufferList list{.mNumberBuffers = 1, .mBuffers = &buffer};
  const auto call = [&] {
    capture::hal::Status status = -1;
    std::thread io([&] { status = io_proc(1, nullptr, &list, nullptr, nullptr, nullptr, &shared); });
    io.join();  // would hang here if io_proc waited for the lock
    return status;
  };
  {
    const std::lock_guard held(shared.mutex);
    EXPECT_EQ(call(), 0);
  }
  EXPECT_TRUE(shared.samples.empty());
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(shared.samples, data);
}

}  // namespace
