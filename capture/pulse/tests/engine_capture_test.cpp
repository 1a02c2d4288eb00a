// Whole captures through the engine on a real server: what reaches the sink is the tone
// that was played, at 16000 samples a second, whatever the sink's rate.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "capture/capture.hpp"
#include "capture/pulse_hal.hpp"
#include "support.hpp"

namespace capture::pulse {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::DefaultSink;
using testing::NullSink;
using testing::TonePlayer;

struct Collected {
  std::mutex mutex;
  std::vector<std::int16_t> samples;
  int calls = 0;
};

FrameSink collect_into(Collected& c) {
  return [&c](std::span<const std::int16_t> s) {
    std::scoped_lock lock(c.mutex);
    c.samples.insert(c.samples.end(), s.begin(), s.end());
    ++c.calls;
  };
}

class EngineTone : public ::testing::TestWithParam<unsigned> {};

TEST_P(EngineTone, SinkReceivesTheToneAtSixteenKilohertz) {
  const unsigned rate = GetParam();
  NullSink sink("halvorine_engine_" + std::to_string(rate), rate);
  DefaultSink as_default(sink.name());
  auto hal = make_hal();
  Collected got;

  const auto before_start = Clock::now();
  auto session = capture::start(*hal, testing::kNames, std::nullopt, collect_into(got));
  ASSERT_TRUE(session) << session.error();
  const auto after_start = Clock::now();
  TonePlayer(sink.name(), 1000, 0.5f, 2000ms, rate).wait();
  std::this_thread::sleep_for(200ms);
  const auto before_stop = Clock::now();
  std::move(*session).stop();
  const auto after_stop = Clock::now();

  std::scoped_lock lock(got.mutex);
  // Every sample captured between start and stop reached the sink, at 16000 a second:
  // a wrong source rate (44100 taken for 48000) would miss this by 8%.
  const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
  EXPECT_GE(got.samples.size(), 16000 * seconds(before_stop - after_start) * 0.95);
  EXPECT_LE(got.samples.size(), 16000 * seconds(after_stop - before_start) * 1.03);

  const auto mono = testing::to_float(got.samples);
  const auto tone = testing::tone_region(mono, 800);
  EXPECT_GT(tone.size(), 16000u * 18 / 10);
  EXPECT_NEAR(testing::frequency(tone, 16000), 1000.0, 5.0);
  EXPECT_NEAR(testing::rms(tone), 0.5 / std::sqrt(2.0), 0.02);
}

INSTANTIATE_TEST_SUITE_P(SinkRates, EngineTone, ::testing::Values(48000u, 44100u),
                         [](const auto& info) { return std::to_string(info.param) + "Hz"; });

TEST(EngineFollow, ToneIntoTheNewDefaultSinkReachesTheSink) {
  testing::Microphone microphone;
  NullSink first("halvorine_engine_first", 48000);
  NullSink second("halvorine_engine_second", 44100);
  DefaultSink as_default(first.name());
  auto hal = make_hal();
  Collected got;
  auto session = capture::start(*hal, testing::kNames, std::nullopt, collect_into(got));
  ASSERT_TRUE(session) << session.error();

  testing::set_default_sink(second.name());
  std::this_thread::sleep_for(300ms);
  TonePlayer(second.name(), 440, 0.5f, 1500ms, 44100).wait();
  std::this_thread::sleep_for(200ms);
  std::move(*session).stop();

  std::scoped_lock lock(got.mutex);
  const auto mono = testing::to_float(got.samples);
  const auto tone = testing::tone_region(mono, 800);
  EXPECT_GT(tone.size(), 16000u);
  EXPECT_NEAR(testing::frequency(tone, 16000), 440.0, 3.0);
  EXPECT_NEAR(testing::rms(tone), 0.5 / std::sqrt(2.0), 0.02);
}

TEST(EngineFailures, NoServerFailsAtTheFirstStepWithItsStatus) {
  auto hal = make_hal({.server = "unix:/nonexistent/halvorine/native"});
  int calls = 0;
  auto session = capture::start(*hal, testing::kNames, std::nullopt, [&](std::span<const std::int16_t>) { ++calls; });
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "AudioHardwareCreateProcessTap failed: OSStatus 1852797029 ('nope')");
  EXPECT_EQ(calls, 0);
}

// A server that dies mid-capture is heard the moment libpulse reports it (not after a
// silence timer): the capture hands on silence for the time from then on, keeps trying the
// server, and stop still returns within a pump turn.
TEST(EngineFailures, ServerKilledDuringCaptureIsHeardAtOnceAndFilledWithSilence) {
  testing::PrivateServer server;
  auto hal = make_hal({.server = server.address(), .timeout = 1000ms});
  Collected got;
  auto session = capture::start(*hal, testing::kNames, std::nullopt, collect_into(got));
  ASSERT_TRUE(session) << session.error();
  TonePlayer tone("private_null", 1000, 0.5f, 3000ms, 48000, server.address());
  std::this_thread::sleep_for(400ms);
  server.kill();
  const auto killed = Clock::now();
  while (session->status().sound == CaptureStatus::Sound::flowing && Clock::now() - killed < 2s)
    std::this_thread::sleep_for(5ms);
  EXPECT_LT(Clock::now() - killed, 200ms);
  EXPECT_EQ(session->status().sound, CaptureStatus::Sound::device_lost);
  const auto at_kill = [&] {
    std::scoped_lock lock(got.mutex);
    return got.samples.size();
  }();
  std::this_thread::sleep_for(1s);
  EXPECT_NE(session->status().reason.find("('nope')"), std::string::npos) << session->status().reason;

  const auto begin = Clock::now();
  const auto report = std::move(*session).stop();
  // One pump turn (100 ms) plus the teardown.
  EXPECT_LT(Clock::now() - begin, 300ms);
  EXPECT_EQ(report.devices_lost, 1u);
  EXPECT_NEAR(static_cast<double>(report.undelivered), 16000.0, 16000.0 * 0.25);
  std::scoped_lock lock(got.mutex);
  // The second of silence after the death reached the sink as it passed.
  EXPECT_NEAR(static_cast<double>(got.samples.size() - at_kill), 16000.0, 16000.0 * 0.25);
}

}  // namespace
}  // namespace capture::pulse
