// A minute of capture on a real server of its own: nothing lost, and the page's rate of
// 16000 samples per second of wall time held to half a percent. A minute, because the
// pump's 100 ms turns and the first fragment blur the ends by up to a few tenths of a
// second, which a shorter run could not tell from a slow clock or a lost stretch.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "capture/capture.hpp"
#include "capture/pulse_hal.hpp"
#include "support.hpp"

namespace capture::pulse {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(LongCapture, AMinuteLosesNothingAndKeepsSixteenThousandPerSecond) {
  testing::PrivateServer server;
  auto hal = make_hal({.server = server.address()});
  std::atomic<std::uint64_t> samples{0};
  auto session = capture::start(*hal, testing::kNames, std::nullopt, [&](std::span<const std::int16_t> s) { samples += s.size(); });
  ASSERT_TRUE(session) << session.error();
  const auto started = Clock::now();
  testing::TonePlayer tone("private_null", 440, 0.25f, 60s, 48000, server.address());
  std::this_thread::sleep_until(started + 60s);
  const auto stopping = Clock::now();
  const auto report = std::move(*session).stop();

  const double seconds = std::chrono::duration<double>(stopping - started).count();
  const double per_second = static_cast<double>(samples.load()) / seconds;
  std::printf("%.1f samples per second over %.1f s; %s\n", per_second, seconds, describe_losses(report).c_str());
  EXPECT_NEAR(per_second, 16000.0, 16000.0 * 0.005);
  EXPECT_EQ(report.lost_samples(), 0u) << describe_losses(report);
  EXPECT_EQ(report.overloads, 0u);
  EXPECT_EQ(report.devices_lost, 0u);
  EXPECT_EQ(report.interruptions, 0u);
}

}  // namespace
}  // namespace capture::pulse
