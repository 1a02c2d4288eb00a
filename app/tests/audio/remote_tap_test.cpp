// The remote tap's command state machine on the scripted HAL: one capture at a time, its
// channel untouched by a refused start, stop idempotent, engine errors passed through
// unchanged with the slot left empty, a poisoned state answering for good, and a capture
// that lost samples leaving one log line at stop.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/fake_hal.hpp"
#include "capture/step_clock.hpp"
#include "capture/process_tap.hpp"
#include "audio/remote_tap.hpp"
#include "testing/calls.hpp"
#include "testing/wait.hpp"

namespace {

using namespace std::chrono_literals;
using capture::fake::FakeHal;
using capture::fake::Op;
using halvorine::audio::CaptureState;
using halvorine::audio::start_remote_tap;
using halvorine::audio::stop_remote_tap;

using testing_support::RecordingTransport;

// The pump turns only when a test says (StepClock), and each turn finds the 100 ms of sound
// the test delivered before it: what reaches the page is counted, not raced against a sleep.
struct Fixture : ::testing::Test {
  std::shared_ptr<FakeHal> hal = std::make_shared<FakeHal>();
  std::shared_ptr<capture::StepClock> clock = std::make_shared<capture::StepClock>();
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::vector<std::string> log;  // written on the thread that stops
  CaptureState state{hal, {"Test Remote Capture", "Test Remote Aggregate", "test.remote.aggregate"},
                     [this](const std::string& line) { log.push_back(line); }, clock};

  Fixture() { hal->set_feed({.automatic = false}); }
  capture::fake::Generator sine_ = capture::fake::sine(440.0, 48000.0, 0.5f);
  std::uint64_t fed_ = 0;
  shell::Channel channel(std::uint64_t id) { return shell::Channel(transport, id); }
  // `n` pump turns, each after 100 ms of a 440 Hz tone at 48 kHz has arrived.
  void turns(int n) {
    for (int i = 0; i < n; ++i) {
      std::vector<float> tone(4800);
      for (std::size_t k = 0; k < tone.size(); ++k) tone[k] = sine_(fed_++, 0);
      ASSERT_TRUE(hal->deliver_mono(tone));
      ASSERT_TRUE(clock->step());
    }
  }
};

using RemoteTap = Fixture;

TEST_F(RemoteTap, SecondStartIsRefusedAndLeavesTheFirstCaptureAlone) {
  ASSERT_TRUE(start_remote_tap(state, "system", channel(1)));
  EXPECT_EQ(start_remote_tap(state, std::nullopt, channel(2)).error(), "remote capture already running");
  turns(3);
  EXPECT_EQ(transport->count(1), 3u);
  EXPECT_EQ(transport->count(2), 0u);
  EXPECT_EQ(hal->live().running, 1);
  ASSERT_TRUE(stop_remote_tap(state));
  EXPECT_EQ(hal->live(), capture::fake::LiveObjects{});
}

TEST_F(RemoteTap, StopThenStartStreamsToTheNewChannelOnly) {
  ASSERT_TRUE(start_remote_tap(state, "anything", channel(1)));
  turns(1);
  ASSERT_TRUE(stop_remote_tap(state));
  const auto old_count = transport->count(1);
  EXPECT_EQ(old_count, 1u);
  ASSERT_TRUE(start_remote_tap(state, std::nullopt, channel(2)));
  turns(3);
  EXPECT_EQ(transport->count(1), old_count);
  EXPECT_EQ(transport->count(2), 3u);
  ASSERT_TRUE(stop_remote_tap(state));
}

TEST_F(RemoteTap, StopWithNothingRunningAnswersNullEveryTime) {
  EXPECT_TRUE(stop_remote_tap(state));
  EXPECT_TRUE(stop_remote_tap(state));
  EXPECT_TRUE(hal->calls().empty());
}

TEST_F(RemoteTap, EngineErrorPassesThroughAndTheSlotStaysEmpty) {
  hal->fail(Op::create_aggregate_device, capture::hal::status_code("nope"));
  EXPECT_EQ(start_remote_tap(state, std::nullopt, channel(1)).error(),
            "AudioHardwareCreateAggregateDevice failed: OSStatus 1852797029 ('nope')");
  EXPECT_EQ(hal->live(), capture::fake::LiveObjects{});
  hal->clear_failures();
  ASSERT_TRUE(start_remote_tap(state, std::nullopt, channel(2)));
  ASSERT_TRUE(stop_remote_tap(state));
}

TEST_F(RemoteTap, FailedDeliveriesKeepTheCaptureRunning) {
  transport->close();  // the page has gone
  ASSERT_TRUE(start_remote_tap(state, std::nullopt, channel(1)));
  turns(3);
  EXPECT_EQ(transport->attempts(1), 3u);  // still offered every turn
  ASSERT_TRUE(stop_remote_tap(state));
}

TEST_F(RemoteTap, AThrowingBodyPoisonsTheStateForGood) {
  ASSERT_TRUE(start_remote_tap(state, std::nullopt, channel(1)));
  const auto thrown = state.with_slot([](CaptureState::Slot&) -> std::expected<void, std::string> {
    throw std::runtime_error("fault while holding the lock");
  });
  EXPECT_EQ(thrown.error(), "capture state poisoned");
  EXPECT_EQ(start_remote_tap(state, std::nullopt, channel(2)).error(), "capture state poisoned");
  EXPECT_EQ(stop_remote_tap(state).error(), "capture state poisoned");
  EXPECT_EQ(stop_remote_tap(state).error(), "capture state poisoned");
}

}  // namespace

namespace {

// Losses never reach the page (their time reaches it as silence), but support needs them: a
// stop after lost samples writes one line to the log, a clean stop writes none.
TEST_F(RemoteTap, StopLogsOneLineOnlyWhenSamplesWereLost) {
  // Nothing arrives (the fixture's feed is the test's), so nothing can be lost.
  ASSERT_TRUE(start_remote_tap(state, std::nullopt, channel(1)));
  ASSERT_TRUE(stop_remote_tap(state));
  EXPECT_TRUE(log.empty()) << log.front();

  capture::fake::Feed feed;
  feed.frames_per_callback = 480;
  feed.contention = capture::fake::Contention{.first = 3, .count = 2, .lock_of = [](void* client) -> std::mutex& {
                                                return static_cast<capture::process_tap::SharedSampleBuffer*>(client)->mutex;
                                              }};
  hal->set_feed(std::move(feed));
  ASSERT_TRUE(start_remote_tap(state, std::nullopt, channel(2)));
  // The held callbacks have met the lock, and a turn has handed what came to the page.
  ASSERT_TRUE(testing_support::wait_until([&] { return hal->frames_fed() >= 6 * 480; }));
  ASSERT_TRUE(clock->step());
  hal->kill_device();
  ASSERT_TRUE(stop_remote_tap(state));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("remote capture stopped: ")) << log[0];
  EXPECT_NE(log[0].find(" samples lost ("), std::string::npos) << log[0];
  EXPECT_TRUE(log[0].ends_with("; the capture device was lost 1 time")) << log[0];
  EXPECT_GE(transport->count(2), 1u);  // the page got its frames as before
}

}  // namespace
