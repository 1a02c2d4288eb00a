// The scripted HAL is a test instrument: what it feeds and when it stops feeding must
// be right, or the engine's tests prove nothing.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/fake_hal.hpp"

namespace {

using namespace std::chrono_literals;
using capture::fake::FakeHal;
using capture::fake::Feed;
using capture::fake::LiveObjects;
namespace hal = capture::hal;

// Client data of a recording IO procedure.
struct Probe {
  // Guards first_buffers, first_channels and calls, which the callback writes. The test that
  // compares the two vectors reads them without it, which holds only because it has stopped the
  // device first.
  std::mutex mutex;
  std::condition_variable called;
  std::vector<std::vector<float>> first_buffers;  // of the first callback
  std::vector<std::uint32_t> first_channels;
  int calls = 0;
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};

  static hal::Status proc(hal::ObjectId, const hal::AudioTimeStamp*, const hal::AudioBufferList* in,
                          const hal::AudioTimeStamp*, hal::AudioBufferList*, const hal::AudioTimeStamp*, void* data) {
    auto& self = *static_cast<Probe*>(data);
    // exchange returns the old value, so true means an earlier call has not yet reached the line
    // that clears `inside`.
    if (self.inside.exchange(true)) self.overlapped = true;
    std::this_thread::sleep_for(200us);  // widen the window a late or overlapping call would hit
    {
      const std::lock_guard lock(self.mutex);
      // Only the first callback is copied, so later ones cannot disturb what a test compares; the
      // post-increment still counts every call.
      if (self.calls++ == 0) {
        for (std::uint32_t b = 0; b < in->mNumberBuffers; ++b) {
          const auto* samples = static_cast<const float*>(in->mBuffers[b].mData);
          self.first_buffers.emplace_back(samples, samples + in->mBuffers[b].mDataByteSize / sizeof(float));
          self.first_channels.push_back(in->mBuffers[b].mNumberChannels);
        }
      }
    }
    self.inside = false;
    self.called.notify_all();
    return 0;
  }

  // Returns once n callbacks have been counted or five seconds have passed, so the caller must
  // check the result. With n = 0 the condition already holds, and the call is a plain locked read
  // of the count.
  int wait_for_calls(int n) {
    std::unique_lock lock(mutex);
    called.wait_for(lock, 5s, [&] { return calls >= n; });
    return calls;
  }
};

struct Device {
  hal::ObjectId tap = 0, device = 0;
  hal::AudioDeviceIOProcID proc = nullptr;
};

// Sets up a tap, a device and an IO procedure, then starts the device. The procedure needs the
// device's id and device_start needs both, so that order matters. `probe` is passed by address and
// must outlive the running procedure.
Device start(FakeHal& fake, Probe& probe) {
  Device d;
  const auto description = fake.init_mono_global_tap_but_exclude_processes({});
  EXPECT_EQ(fake.create_process_tap(*description, &d.tap), 0);
  EXPECT_EQ(fake.create_aggregate_device({.name = "d", .uid = "d", .taps = {}}, &d.device), 0);
  EXPECT_EQ(fake.create_io_proc_id(d.device, &Probe::proc, &probe, &d.proc), 0);
  EXPECT_EQ(fake.device_start(d.device, d.proc), 0);
  return d;
}

TEST(FakeHal, FeedsEachLayoutFromTheGenerator) {
  const struct {
    const char* name;
    Feed::Layout layout;
    std::vector<std::vector<float>> buffers;
    std::vector<std::uint32_t> channels;
  } cases[] = {
      {"interleaved", Feed::Layout::interleaved, {{0, 1, 2, 10, 11, 12}}, {3}},
      {"per channel", Feed::Layout::buffer_per_channel, {{0, 10}, {1, 11}, {2, 12}}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHal fake;
    // With ramp(10), channel c of frame f is expected to hold 10 * f + c. Two frames of three
    // channels thus give 0, 1, 2, 10, 11, 12 in one buffer, or {0, 10}, {1, 11}, {2, 12} in three.
    fake.set_feed({.layout = c.layout, .channels = 3, .frames_per_callback = 2, .generator = capture::fake::ramp(10)});
    Probe probe;
    const auto d = start(fake, probe);
    ASSERT_GE(probe.wait_for_calls(1), 1);
    EXPECT_EQ(fake.device_stop(d.device, d.proc), 0);
    EXPECT_EQ(probe.first_buffers, c.buffers);
    EXPECT_EQ(probe.first_channels, c.channels);
    EXPECT_GE(fake.frames_fed(), 2u);
  }
}

// The backend contract the engine relies on to free the IO procedure's client data.
TEST(FakeHal, NoCallbackRunsOnceStopOrDestroyHasReturned) {
  for (const bool by_destroy : {false, true}) {
    SCOPED_TRACE(by_destroy ? "destroy_io_proc_id" : "device_stop");
    FakeHal fake;
    fake.set_feed({.frames_per_callback = 16, .paced = false});
    Probe probe;
    const auto d = start(fake, probe);
    ASSERT_GE(probe.wait_for_calls(20), 20);
    // The destroy case skips device_stop: destroying a procedure that is still running must end
    // its callbacks just as well.
    EXPECT_EQ(by_destroy ? fake.destroy_io_proc_id(d.device, d.proc) : fake.device_stop(d.device, d.proc), 0);
    EXPECT_FALSE(probe.inside);
    const int calls = probe.wait_for_calls(0);
    std::this_thread::sleep_for(20ms);
    // The count must stand still for 20 ms, a hundred times the 200 us each callback sleeps, so a
    // straggler has time to show.
    EXPECT_EQ(probe.wait_for_calls(0), calls);
    EXPECT_FALSE(probe.overlapped);
  }
}

TEST(FakeHal, MisuseIsRefusedAndChangesNothing) {
  FakeHal fake;
  fake.set_feed({.automatic = false});
  Probe probe;
  const auto d = start(fake, probe);
  // Taken while the tap, the device and the running procedure exist, so a refused call that still
  // removed or added one would show in the comparison below.
  const auto before = fake.live();
  EXPECT_EQ(fake.destroy_process_tap(999), FakeHal::kBadObject);
  EXPECT_EQ(fake.destroy_aggregate_device(999), FakeHal::kBadObject);
  EXPECT_EQ(fake.destroy_io_proc_id(999, d.proc), FakeHal::kBadObject);
  EXPECT_EQ(fake.device_start(d.device, d.proc), hal::status_code("nope"));  // already running
  std::optional<std::string> uid;
  // The tap id is valid here; what is refused is asking for the format property as a string.
  EXPECT_EQ(fake.get_property_string(d.tap, {hal::kAudioTapPropertyFormat, hal::kAudioObjectPropertyScopeGlobal, 0},
                                     &uid),
            FakeHal::kUnknownProperty);
  EXPECT_EQ(fake.live(), before);
  EXPECT_EQ(fake.device_stop(d.device, d.proc), 0);
  EXPECT_FALSE(fake.deliver_mono(std::vector<float>{1.0f}));  // nothing runs any more
  EXPECT_EQ(fake.destroy_io_proc_id(d.device, d.proc), 0);
  EXPECT_EQ(fake.destroy_aggregate_device(d.device), 0);
  EXPECT_EQ(fake.destroy_process_tap(d.tap), 0);
  EXPECT_EQ(fake.live(), LiveObjects{});
}

}  // namespace
