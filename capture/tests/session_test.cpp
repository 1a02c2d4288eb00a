#include <chrono>
#include <algorithm>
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
#include "capture/step_clock.hpp"
#include "testing/wait.hpp"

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
  const auto refuse = [](capture::detail::PumpInputs) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto session = capture::detail::start_with(hal, kNames, "system", recording_sink(std::make_shared<Received>(), token), refuse);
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
      // The pump waits for its next turn, which only the stop lets come.
      auto session = capture::start(hal, kNames, "system", recording_sink(received, std::move(token)),
                                    std::make_shared<capture::StepClock>());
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
  auto clock = std::make_shared<capture::StepClock>();
  auto session = capture::start(hal, kNames, "system", recording_sink(received), clock);
  ASSERT_TRUE(session.has_value());
  ASSERT_TRUE(clock->step(2));  // two empty turns
  // A first chunk of one sample primes the resampler but yields no output at 48 kHz.
  ASSERT_TRUE(hal.deliver_mono(std::vector<float>{0.5f}));
  ASSERT_TRUE(clock->step());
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
  auto clock = std::make_shared<capture::StepClock>();
  auto session = capture::start(hal, kNames, "system", [received](std::span<const std::int16_t> pcm) {
    try {
      throw std::runtime_error("channel closed");  // the page has gone
    } catch (const std::runtime_error&) {
      const std::lock_guard lock(received->mutex);
      received->calls.emplace_back(pcm.begin(), pcm.end());
    }
    received->changed.notify_all();
  }, clock);
  ASSERT_TRUE(session.has_value());
  const std::vector<float> chunk(480, 0.25f);
  for (std::size_t turn = 1; turn <= 4; ++turn) {
    ASSERT_TRUE(hal.deliver_mono(chunk));
    ASSERT_TRUE(clock->step());
    EXPECT_EQ(received->call_count(), turn);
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
  auto clock = std::make_shared<capture::StepClock>();
  auto session = capture::start(hal, kNames, "system", [calls](std::span<const std::int16_t>) {
    ++*calls;
    throw std::runtime_error("sink broke");
  }, clock);
  ASSERT_TRUE(session.has_value());
  ASSERT_TRUE(hal.deliver_mono(std::vector<float>(480, 0.5f)));
  // The pump's turn ends in the throw: it never waits for another.
  EXPECT_FALSE(clock->step(1, 200ms));
  EXPECT_EQ(clock->turns(), 1u);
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
  hal.set_feed({.automatic = false});
  auto received = std::make_shared<Received>();
  auto clock = std::make_shared<capture::StepClock>();
  auto session = capture::start(hal, kNames, "system", recording_sink(received), clock);
  ASSERT_TRUE(session.has_value());
  // Two seconds, cut into turns of uneven size as a real device's callbacks fall.
  const auto tone = capture::fake::sine(440.0, 44100.0, 0.5f);
  std::uint64_t fed = 0;
  for (int turn = 0; turn < 20; ++turn) {
    std::vector<float> chunk(turn % 2 ? 4851 : 3969);
    for (auto& sample : chunk) sample = tone(fed++, 0);
    ASSERT_TRUE(hal.deliver_mono(chunk));
    ASSERT_TRUE(clock->step());
  }
  std::move(*session).stop();
  const double captured_seconds = static_cast<double>(fed) / 44100.0;
  EXPECT_GT(captured_seconds, 1.5);
  EXPECT_NEAR(static_cast<double>(received->samples()), 16000.0 * captured_seconds, 16000.0 * 0.05);
}

// Outputs of a 48 kHz stream of n samples resampled to 16 kHz, however it was cut: one
// at every third input, up to the last but one.
std::size_t outputs_at_48k(std::size_t n) { return n < 2 ? 0 : (n - 2) / 3 + 1; }

// The IO thread must never wait for the pump, so a callback that meets the lock held
// loses its samples; they must show in the report, not vanish, and their time must still be
// there, as silence. The scripted HAL holds the buffer's lock while its IO thread delivers
// five callbacks.
TEST(CaptureLosses, CallbacksMeetingABusyLockAreCountedAndTheirTimeKept) {
  FakeHal hal;
  constexpr std::uint64_t kFrames = 480, kCallbacks = 40;
  hal.set_feed({.channels = 1,
                .frames_per_callback = kFrames,
                .generator = capture::fake::constant(0.5f),
                .callbacks = kCallbacks,
                .contention = capture::fake::Contention{
                    .first = 10, .count = 5, .lock_of = [](void* client) -> std::mutex& {
                      return static_cast<capture::process_tap::SharedSampleBuffer*>(client)->mutex;
                    }}});
  auto received = std::make_shared<Received>();
  auto clock = std::make_shared<capture::StepClock>();
  auto session = capture::start(hal, kNames, std::nullopt, recording_sink(received), clock);
  ASSERT_TRUE(session.has_value()) << session.error();
  ASSERT_TRUE(testing_support::wait_until([&] { return hal.frames_fed() >= kCallbacks * kFrames; }));
  ASSERT_EQ(hal.frames_fed(), kCallbacks * kFrames);
  ASSERT_TRUE(clock->step());  // a pump turn takes the rest
  const auto report = std::move(*session).stop();

  // At least the five held callbacks (160 samples each at 16 kHz); the pump's own swaps may
  // cost a few more, which must be counted the same way.
  EXPECT_GE(report.dropped, 5 * kFrames / 3);
  EXPECT_EQ(report.dropped % (kFrames / 3), 0u);
  EXPECT_EQ(received->samples(), outputs_at_48k(kCallbacks * kFrames));
  std::size_t silent = 0;
  for (const auto& call : received->calls) silent += static_cast<std::size_t>(std::count(call.begin(), call.end(), 0));
  EXPECT_GE(silent + 2, report.dropped);  // the resampler may blend the edges of a run
  EXPECT_EQ(report.gaps, 0u);
  EXPECT_EQ(report.lost_samples(), report.dropped);
  EXPECT_EQ(report.devices_lost, 0u);
  EXPECT_EQ(hal.live(), LiveObjects{});
}

// What the server loses is counted too: holes (the device's time stamps jump), filled with
// silence so the stream keeps the device's time, and overflow reports.
TEST(CaptureLosses, HolesAreFilledAndOverloadsCounted) {
  FakeHal hal;
  hal.set_feed({.channels = 2,
                .frames_per_callback = 480,
                .generator = capture::fake::constant(0.5f),
                .callbacks = 20,
                .holes = {{5, 960}, {12, 24}}});
  auto received = std::make_shared<Received>();
  auto clock = std::make_shared<capture::StepClock>();
  auto session = capture::start(hal, kNames, std::nullopt, recording_sink(received), clock);
  ASSERT_TRUE(session.has_value()) << session.error();
  ASSERT_TRUE(testing_support::wait_until([&] { return hal.frames_fed() >= 20 * 480; }));
  ASSERT_TRUE(clock->step());
  hal.notify(capture::hal::kAudioDeviceProcessorOverload);
  hal.notify(capture::hal::kAudioDeviceProcessorOverload);
  const auto report = std::move(*session).stop();
  EXPECT_EQ(report.gaps, 328u);  // 984 frames at 48 kHz
  EXPECT_EQ(report.overloads, 2u);
  EXPECT_EQ(report.devices_lost, 0u);
  EXPECT_EQ(received->samples(), outputs_at_48k(20 * 480 + 984));
  EXPECT_EQ(capture::describe_losses(report),
            "328 samples lost (20.5 ms), filled with silence: 0 dropped while the buffer was busy, 328 skipped by the "
            "sound server, 0 not sent by the sound server; 2 overflows reported by the sound server");
  EXPECT_EQ(hal.live(), LiveObjects{});
  EXPECT_TRUE(std::move(*session).stop().clean()) << "a stopped session has nothing more to report";
}

// A device that dies (its sound server went away) does not end the capture: the keeper
// starts a new tap, once at once and then with back-off, while the pump hands on silence for
// the time nobody delivered, so the stream keeps 16000 samples a second of wall time.
TEST(CaptureHealing, ADeadDeviceIsReplacedAndItsTimeFilledWithSilence) {
  FakeHal hal;
  hal.set_feed({.channels = 2, .frames_per_callback = 480, .generator = capture::fake::constant(0.5f)});
  auto received = std::make_shared<Received>();
  const auto began = std::chrono::steady_clock::now();
  auto session = capture::start(hal, kNames, std::nullopt, recording_sink(received));
  ASSERT_TRUE(session.has_value()) << session.error();
  ASSERT_TRUE(received->wait_for_calls(3));

  hal.fail(Op::create_process_tap, capture::hal::status_code("nope"));
  hal.kill_device();
  std::this_thread::sleep_for(300ms);
  auto status = session->status();
  EXPECT_EQ(status.sound, capture::CaptureStatus::Sound::device_lost);
  EXPECT_EQ(status.reason, "AudioHardwareCreateProcessTap failed: OSStatus 1852797029 ('nope')");
  EXPECT_EQ(hal.live(), LiveObjects{}) << "the dead tap is torn down at once";
  std::this_thread::sleep_for(1200ms);
  // At once, then after 100, 200, 400 and 800 ms: a handful of tries, not a spin.
  const auto tries = std::ranges::count(hal.calls(), Call{Op::create_process_tap, 0});
  EXPECT_GE(tries, 4);
  EXPECT_LE(tries, 6);

  hal.clear_failures();
  // The keeper waits at most a second between tries.
  const auto back_by = std::chrono::steady_clock::now() + 1300ms;
  while (session->status().sound != capture::CaptureStatus::Sound::flowing &&
         std::chrono::steady_clock::now() < back_by)
    std::this_thread::sleep_for(20ms);
  status = session->status();
  ASSERT_EQ(status.sound, capture::CaptureStatus::Sound::flowing);
  EXPECT_EQ(status.interruptions, 1u);
  EXPECT_GT(std::chrono::duration<double>(status.until - status.since).count(), 1.4);
  std::this_thread::sleep_for(300ms);
  const auto stopping = std::chrono::steady_clock::now();
  const auto report = std::move(*session).stop();

  const double wall = std::chrono::duration<double>(stopping - began).count();
  EXPECT_NEAR(static_cast<double>(received->samples()), 16000.0 * wall, 16000.0 * 0.15);
  EXPECT_NEAR(static_cast<double>(report.undelivered), 16000.0 * 1.5, 16000.0 * 0.3);
  EXPECT_EQ(report.delivered, received->samples());
  EXPECT_EQ(report.devices_lost, 1u);
  EXPECT_EQ(report.interruptions, 1u);
  EXPECT_EQ(report.late, 0u);
  // Real samples again after the gap: the last call is the new device's tone, not silence.
  const std::lock_guard lock(received->mutex);
  EXPECT_EQ(received->calls.back().back(), 16383);
  EXPECT_EQ(hal.live(), LiveObjects{});
}

// Stopping while the device is lost ends the capture at once and leaves nothing behind, even
// with the keeper between two tries.
TEST(CaptureHealing, StopDuringAnOutageIsPromptAndClean) {
  FakeHal hal;
  hal.set_feed({.frames_per_callback = 480});
  // One capture first, for the threads a runtime starts once and keeps (a sanitizer's helper).
  std::move(*capture::start(hal, kNames, std::nullopt, [](auto) {})).stop();
  const int threads = capture::cycles::count_entries("/proc/self/task");
  auto session = capture::start(hal, kNames, std::nullopt, [](auto) {});
  ASSERT_TRUE(session.has_value()) << session.error();
  hal.fail(Op::create_aggregate_device, capture::hal::status_code("!dev"));
  hal.kill_device();
  std::this_thread::sleep_for(700ms);
  const auto began = std::chrono::steady_clock::now();
  const auto report = std::move(*session).stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 200ms);  // one pump turn
  EXPECT_EQ(report.devices_lost, 1u);
  EXPECT_EQ(hal.live(), LiveObjects{});
  EXPECT_EQ(capture::cycles::count_entries("/proc/self/task"), threads);
}

// The tap started again may run at another rate (the new server's default output): the
// stream carries on at 16000 samples a second.
TEST(CaptureHealing, ATapRestartedAtAnotherRateKeepsSixteenKilohertz) {
  FakeHal hal;
  hal.set_feed({.channels = 2, .frames_per_callback = 480, .generator = capture::fake::sine(440.0, 48000.0, 0.5f)});
  auto received = std::make_shared<Received>();
  const auto began = std::chrono::steady_clock::now();
  auto session = capture::start(hal, kNames, std::nullopt, recording_sink(received));
  ASSERT_TRUE(session.has_value()) << session.error();
  std::this_thread::sleep_for(500ms);
  hal.set_sample_rate(44100.0);
  hal.set_feed({.channels = 2, .frames_per_callback = 441, .generator = capture::fake::sine(440.0, 44100.0, 0.5f)});
  hal.kill_device();
  std::this_thread::sleep_for(1500ms);
  const auto stopping = std::chrono::steady_clock::now();
  const auto report = std::move(*session).stop();
  const double wall = std::chrono::duration<double>(stopping - began).count();
  EXPECT_NEAR(static_cast<double>(received->samples()), 16000.0 * wall, 16000.0 * 0.15);
  // The restart is at once here: little more than the pump's turn is filled.
  EXPECT_LT(report.undelivered, 16000u / 4);
  EXPECT_EQ(report.devices_lost, 1u);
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
