// The remote tap's command state machine on the scripted HAL: one capture at a time, its
// channel untouched by a refused start, stop idempotent, engine errors passed through
// unchanged with the slot left empty, and a poisoned state answering for good.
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
#include "audio/remote_tap.hpp"

namespace {

using namespace std::chrono_literals;
using capture::fake::FakeHal;
using capture::fake::Op;
using halvorine::audio::CaptureState;
using halvorine::audio::start_remote_tap;
using halvorine::audio::stop_remote_tap;

// Records what each channel received, from whichever thread sends.
class RecordingTransport final : public shell::Channel::Transport {
 public:
  bool post(std::uint64_t channel_id, std::string json_text) override {
    std::lock_guard lock(mutex_);
    messages_[channel_id].push_back(std::move(json_text));
    return accept_;
  }
  std::size_t count(std::uint64_t channel_id) const {
    std::lock_guard lock(mutex_);
    const auto it = messages_.find(channel_id);
    return it == messages_.end() ? 0 : it->second.size();
  }
  void refuse_all() {
    std::lock_guard lock(mutex_);
    accept_ = false;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::vector<std::string>> messages_;
  bool accept_ = true;
};

struct Fixture : ::testing::Test {
  std::shared_ptr<FakeHal> hal = std::make_shared<FakeHal>();
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  CaptureState state{hal};

  Fixture() {
    capture::fake::Feed feed;
    feed.generator = capture::fake::sine(440.0, 48000.0, 0.5f);
    hal->set_feed(std::move(feed));
  }
  shell::Channel channel(std::uint64_t id) { return shell::Channel(transport, id); }
};

using RemoteTap = Fixture;

TEST_F(RemoteTap, SecondStartIsRefusedAndLeavesTheFirstCaptureAlone) {
  ASSERT_TRUE(start_remote_tap(state, "system", channel(1)));
  EXPECT_EQ(start_remote_tap(state, std::nullopt, channel(2)).error(), "remote capture already running");
  std::this_thread::sleep_for(350ms);
  EXPECT_GE(transport->count(1), 2u);
  EXPECT_EQ(transport->count(2), 0u);
  EXPECT_EQ(hal->live().running, 1);
  ASSERT_TRUE(stop_remote_tap(state));
  EXPECT_EQ(hal->live(), capture::fake::LiveObjects{});
}

TEST_F(RemoteTap, StopThenStartStreamsToTheNewChannelOnly) {
  ASSERT_TRUE(start_remote_tap(state, "anything", channel(1)));
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(stop_remote_tap(state));
  const auto old_count = transport->count(1);
  ASSERT_TRUE(start_remote_tap(state, std::nullopt, channel(2)));
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(transport->count(1), old_count);
  EXPECT_GE(transport->count(2), 2u);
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
  transport->refuse_all();
  ASSERT_TRUE(start_remote_tap(state, std::nullopt, channel(1)));
  std::this_thread::sleep_for(350ms);
  EXPECT_GE(transport->count(1), 2u);  // still offered every turn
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
