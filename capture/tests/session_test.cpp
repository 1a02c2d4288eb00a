#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture.hpp"
#include "capture/cycle_check.hpp"
#include "capture/fake_hal.hpp"
#include "capture/process_tap.hpp"

namespace {

using namespace std::chrono_literals;
const capture::process_tap::TapNames kNames{"Test Remote Capture", "Test Remote Aggregate", "test.remote.aggregate"};
using capture::fake::Call;
using capture::fake::FakeHal;
using capture::fake::Feed;
using capture::fake::LiveObjects;
using capture::fake::Op;

// What a sink received, shared between the pump thread and the test.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::int16_t>> calls;

  std::size_t call_count() {
    const std::lock_guard lock(mutex);
    return calls.size();
  }
  std::size_t samples() {
    const std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& c : calls) n += c.size();
    return n;
  }
  bool wait_for_calls(std::size_t n, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return calls.size() >= n; });
  }
};

// A sink recording into `received`; `token` lives as long as the sink does.
capture::FrameSink recording_sink(std::shared_ptr<Received> received, std::shared_ptr<int> token = nullptr) {
  return [received, token](std::span<const std::int16_t> pcm) {
    EXPECT_FALSE(pcm.empty());
    {
      const std::lock_guard lock(received->mutex);
      received->calls.emplace_back(pcm.begin(), pcm.end());
    }
    received->changed.notify_all();
  };
}

const std::vector<Call> kTeardown{{Op::device_stop, 102},
                                  {Op::remove_property_listener, 102},
                                  {Op::remove_property_listener, 102},
                                  {Op::destroy_io_proc_id, 103},
                                  {Op::destroy_aggregate_device, 102},
                                  {Op::destroy_process_tap, 101}};

std::vector<Call> tail(const std::vector<Call>& calls, std::size_t n) {
  return {calls.end() - static_cast<std::ptrdiff_t>(std::min(n, calls.size())), calls.end()};
}

TEST(CaptureStart, TapFailureStartsNothingAndReleasesTheSink) {
  FakeHal hal;
  hal.fail(Op::create_aggregate_device, capture::hal::status_code("nope"));
  const int threads = capture::cycles::count_entries("/proc/self/task");
  auto received = std::make_shared<Received>();
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> sink_alive = token;
  auto session = capture::start(hal, kNames, "system", recording_sink(received, std::move(token)));
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error(), "AudioHardwareCreateAggregateDevice failed: OSStatus 1852797029 ('nope')");
  EXPECT_TRUE(sink_alive.expired());
  EXPECT_EQ(capture::cycles::count_entries("/proc/self/task"), threads);
  EXPECT_EQ(hal.live(), LiveObjects{});
  EXPECT_EQ(received->call_count(), 0u);
}

TEST(CaptureStart, RefusedPumpThreadBecomesAnErrorAfterTeardown) {
  FakeHal hal;
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> sink_alive = token;
  const auto refuse = [](std::shared_ptr<std::atomic<bool>>, std::shared_ptr<capture::process_tap::SharedSampleBuffer>,
                         double, capture::FrameSink) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto session =
      capture::detail::start_with(hal, kNames, "system", recording_sink(std::make_shared<Received>(), token), nullptr, refuse);
  token.reset();
  ASSERT_FALSE(session.has_value());
  EXPECT_TRUE(session.error().starts_with("could not start the pump thread: ")) << session.error();
  EXPECT_EQ(tail(hal.calls(), kTeardown.size()), kTeardown);
  EXPECT_EQ(hal.live(), LiveObjects{});
  EXPECT_TRUE(sink_alive.expired());
}

// Stop is asked for while the pump sleeps: its next turn still drains and delivers what
// was captured, stop returns only after that, and the sink is never called again.
TEST(CaptureSession, StopDeliversTheLastTurnBeforeReturning) {
  for (const bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "discarded" : "stopped");
    FakeHal hal;
    hal.set_feed({.automatic = false});
    auto received = std::make_shared<Received>();
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> sink_alive = token;
    {
      auto session = capture::start(hal, kNames, "system", recording_sink(received, std::move(token)));
      ASSERT_TRUE(session.has_value()) << session.error();
      std::vector<float> samples(4800);
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 300) / 300.0f;
      ASSERT_TRUE(hal.deliver_mono(samples));
      if (!discard) std::move(*session).stop();
    }
    // 4800 samples at 48 kHz: outputs at 0, 3, ..., 4797.
    EXPECT_EQ(received->samples(), 1600u);
    EXPECT_TRUE(sink_alive.expired()) << "the pump still holds the sink";
    EXPECT_EQ(tail(hal.calls(), kTeardown.size()), kTeardown);
    EXPECT_EQ(hal.live(), LiveObjects{});
    const auto calls = received->call_count();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(received->call_count(), calls);
  }
}

TEST(CaptureSession, TurnsWithoutOutputCallNoSink) {
  FakeHal hal;
  hal.set_feed({.automatic = false});
  auto received = std::make_shared<Received>();
  auto session = capture::start(hal, kNames, "system", recording_sink(received));
  ASSERT_TRUE(session.has_value());
  std::this_thread::sleep_for(250ms);  // two empty turns
  // A first chunk of one sample primes the resampler but yields no output at 48 kHz.
  ASSERT_TRUE(hal.deliver_mono(std::vector<float>{0.5f}));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(received->call_count(), 0u);
  std::move(*session).stop();
  EXPECT_EQ(received->call_count(), 0u);
}

// The sink cannot report failure; one that fails every delivery must still be called on
// every turn with samples, and the capture must keep running until stopped.
TEST(CaptureSession, SinkThatAlwaysFailsKeepsBeingCalled) {
  FakeHal hal;
  hal.set_feed({.automatic = false});
  auto received = std::make_shared<Received>();
  auto session = capture::start(hal, kNames, "system", [received](std::span<const std::int16_t> pcm) {
    try {
      throw std::runtime_error("channel closed");  // the page has gone
    } catch (const std::runtime_error&) {
      const std::lock_guard lock(received->mutex);
      received->calls.emplace_back(pcm.begin(), pcm.end());
    }
    received->changed.notify_all();
  });
  ASSERT_TRUE(session.has_value());
  const std::vector<float> chunk(480, 0.25f);
  for (std::size_t turn = 1; turn <= 4; ++turn) {
    ASSERT_TRUE(hal.deliver_mono(chunk));
    ASSERT_TRUE(received->wait_for_calls(turn)) << "turn " << turn;
  }
  std::move(*session).stop();
  ASSERT_EQ(received->call_count(), 4u);
  for (const auto& call : received->calls) EXPECT_EQ(call, std::vector<std::int16_t>(160, 8191));
  EXPECT_EQ(hal.live(), LiveObjects{});
}

// A pump that dies (here: a sink that throws, against its contract) stops delivering, but
// stop still joins it and tears the tap down.
TEST(CaptureSession, PumpThatEndsAbnormallyIsStillStoppedCleanly) {
  FakeHal hal;
  hal.set_feed({.automatic = false});
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto session = capture::start(hal, kNames, "system", [calls](std::span<const std::int16_t>) {
    ++*calls;
    throw std::runtime_error("sink broke");
  });
  ASSERT_TRUE(session.has_value());
  ASSERT_TRUE(hal.deliver_mono(std::vector<float>(480, 0.5f)));
  std::this_thread::sleep_for(250ms);
  ASSERT_TRUE(hal.deliver_mono(std::vector<float>(480, 0.5f)));
  std::move(*session).stop();
  EXPECT_EQ(*calls, 1);
  EXPECT_EQ(tail(hal.calls(), kTeardown.size()), kTeardown);
  EXPECT_EQ(hal.live(), LiveObjects{});
}

TEST(CaptureSession, MovesHandOverTheCapture) {
  FakeHal hal;
  hal.set_feed({.automatic = false});
  auto first = capture::start(hal, kNames, "system", [](auto) {});
  auto second = capture::start(hal, kNames, "system", [](auto) {});
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_EQ(hal.live().running, 2);

  capture::CaptureSession moved(std::move(*first));
  std::move(*first).stop();  // moved-from: nothing left to do
  EXPECT_EQ(hal.live().running, 2);

  moved = std::move(*second);  // the capture held before is stopped, the other one taken over
  EXPECT_EQ(tail(hal.calls(), kTeardown.size()), kTeardown);
  EXPECT_EQ(hal.live(), (LiveObjects{.taps = 1, .devices = 1, .io_procs = 1, .running = 1, .listeners = 2}));
  std::move(moved).stop();
  EXPECT_EQ(hal.live(), LiveObjects{});
}

TEST(CaptureSession, EveryLayoutArrivesAsMono16Bit) {
  const struct {
    const char* name;
    Feed::Layout layout;
    unsigned channels;
  } cases[] = {{"mono", Feed::Layout::interleaved, 1},
               {"stereo interleaved", Feed::Layout::interleaved, 2},
               {"three buffers", Feed::Layout::buffer_per_channel, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHal hal;
    // Channel c carries 0.25 + c / 8, so every mix is 0.25 + (channels - 1) / 16.
    hal.set_feed({.layout = c.layout,
                  .channels = c.channels,
                  .frames_per_callback = 480,
                  .generator = [](std::uint64_t, unsigned channel) { return 0.25f + channel / 8.0f; }});
    auto received = std::make_shared<Received>();
    auto session = capture::start(hal, kNames, "system", recording_sink(received));
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(received->wait_for_calls(2));
    std::move(*session).stop();
    const auto expected = static_cast<std::int16_t>((0.25f + (c.channels - 1) / 16.0f) * 32767.0f);
    for (const auto& call : received->calls) {
      for (const auto sample : call) ASSERT_EQ(sample, expected);
    }
  }
}

// However the capture is cut into turns, a 44.1 kHz source yields 16000 samples per
// second of audio captured.
TEST(CaptureSession, YieldsSixteenThousandSamplesPerSecondFrom44100) {
  FakeHal hal;
  hal.set_sample_rate(44100.0);
  hal.set_feed({.channels = 2, .frames_per_callback = 441, .generator = capture::fake::sine(440.0, 44100.0, 0.5f)});
  auto received = std::make_shared<Received>();
  auto session = capture::start(hal, kNames, "system", recording_sink(received));
  ASSERT_TRUE(session.has_value());
  std::this_thread::sleep_for(2s);
  std::move(*session).stop();
  // Frames fed after the pump's last drain are discarded at teardown, as are callbacks
  // that met the lock held; both are a few callbacks at most.
  const double captured_seconds = static_cast<double>(hal.frames_fed()) / 44100.0;
  EXPECT_GT(captured_seconds, 1.5);
  EXPECT_NEAR(static_cast<double>(received->samples()), 16000.0 * captured_seconds, 16000.0 * 0.05);
}

// Outputs of a 48 kHz stream of n samples resampled to 16 kHz, however it was cut: one
// at every third input, up to the last but one.
std::size_t outputs_at_48k(std::size_t n) { return n < 2 ? 0 : (n - 2) / 3 + 1; }

// The IO thread must never wait for the pump, so a callback that meets the lock held
// loses its samples; they must show in the report, not vanish. The scripted HAL holds the
// buffer's lock while its IO thread delivers five callbacks.
TEST(CaptureLosses, CallbacksMeetingABusyLockAreCountedExactly) {
  FakeHal hal;
  constexpr std::uint64_t kFrames = 480, kCallbacks = 40;
  hal.set_feed({.channels = 1,
                .frames_per_callback = kFrames,
                .generator = capture::fake::sine(440.0, 48000.0, 0.5f),
                .callbacks = kCallbacks,
                .contention = capture::fake::Contention{
                    .first = 10, .count = 5, .lock_of = [](void* client) -> std::mutex& {
                      return static_cast<capture::process_tap::SharedSampleBuffer*>(client)->mutex;
                    }}});
  auto received = std::make_shared<Received>();
  auto session = capture::start(hal, kNames, std::nullopt, recording_sink(received));
  ASSERT_TRUE(session.has_value()) << session.error();
  for (int i = 0; i < 300 && hal.frames_fed() < kCallbacks * kFrames; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(hal.frames_fed(), kCallbacks * kFrames);
  std::this_thread::sleep_for(150ms);  // a pump turn takes the rest
  const auto report = std::move(*session).stop();

  // At least the five held callbacks; the pump's own swaps may cost a few more, which
  // must be counted the same way.
  EXPECT_GE(report.dropped, 5 * kFrames);
  EXPECT_EQ(report.dropped % kFrames, 0u);
  EXPECT_EQ(received->samples(), outputs_at_48k(kCallbacks * kFrames - report.dropped));
  EXPECT_EQ(report.gaps, 0u);
  EXPECT_EQ(report.lost_samples(), report.dropped);
  EXPECT_FALSE(report.device_lost);
  EXPECT_EQ(hal.live(), LiveObjects{});
}

// What the server loses is counted too: holes (the device's time stamps jump) and
// overflow reports; a device that dies is told to the owner once, and stop still returns
// within a pump turn.
TEST(CaptureLosses, HolesOverloadsAndADeadDeviceAreReported) {
  FakeHal hal;
  hal.set_feed({.channels = 2, .frames_per_callback = 480, .callbacks = 20, .holes = {{5, 1000}, {12, 24}}});
  auto lost_calls = std::make_shared<std::atomic<int>>(0);
  auto session = capture::start(hal, kNames, std::nullopt, [](auto) {}, [lost_calls] { ++*lost_calls; });
  ASSERT_TRUE(session.has_value()) << session.error();
  for (int i = 0; i < 300 && hal.frames_fed() < 20 * 480; ++i) std::this_thread::sleep_for(10ms);
  hal.notify(capture::hal::kAudioDeviceProcessorOverload);
  hal.notify(capture::hal::kAudioDeviceProcessorOverload);
  hal.kill_device();
  hal.kill_device();  // a second report must not call the owner again
  EXPECT_EQ(*lost_calls, 1);

  const auto began = std::chrono::steady_clock::now();
  const auto report = std::move(*session).stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 400ms);
  EXPECT_EQ(report.gaps, 1024u);
  EXPECT_EQ(report.overloads, 2u);
  EXPECT_TRUE(report.device_lost);
  EXPECT_EQ(report.sample_rate, 48000.0);
  EXPECT_EQ(capture::describe_losses(report),
            "1024 samples lost (21.3 ms): 0 dropped while the buffer was busy, 1024 skipped by the sound server; "
            "2 overflows reported by the sound server; the sound server went away");
  EXPECT_EQ(*lost_calls, 1);
  EXPECT_EQ(hal.live(), LiveObjects{});
  EXPECT_TRUE(std::move(*session).stop().clean()) << "a stopped session has nothing more to report";
}

TEST(CaptureSession, RepeatedStartStopLeavesNothingBehind) {
  FakeHal hal;
  hal.set_feed({.frames_per_callback = 480, .generator = capture::fake::sine(1000.0, 48000.0, 0.5f)});
  const auto report = capture::cycles::run(hal, {.cycles = 8});
  EXPECT_EQ(report.started, 8) << report.first_error;
  EXPECT_TRUE(report.clean()) << capture::cycles::format(report);
  EXPECT_EQ(hal.live(), LiveObjects{});
}

}  // namespace
