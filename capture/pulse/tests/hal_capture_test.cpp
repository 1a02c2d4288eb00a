// The backend against the shared test server: what a running tap delivers, how it
// follows the default sink, and the callback contract.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "capture/pulse_hal.hpp"
#include "hal_recorder.hpp"
#include "support.hpp"

namespace capture::pulse {
namespace {

using namespace std::chrono_literals;
using testing::DefaultSink;
using testing::HalCapture;
using testing::NullSink;
using testing::Recorder;
using testing::TonePlayer;

// The rate and channel count given to the null sink, which the tap's format must then repeat.
struct SinkShape {
  unsigned rate;
  unsigned channels;
};

class HalTone : public ::testing::TestWithParam<SinkShape> {};

// After a tone ends, what the server still holds (up to a record fragment, 50 ms, beside
// the sink's own latency) arrives before the capture stops.
constexpr auto kDrain = 300ms;

TEST_P(HalTone, DeliversTheSinkOutputAtItsOwnRateAndLayout) {
  const auto [rate, channels] = GetParam();
  NullSink sink("halvorine_test_" + std::to_string(rate) + "_" + std::to_string(channels), rate, channels);
  // Declared after the sink, so it is destroyed first: the old default is back in place before the
  // sink is unloaded.
  DefaultSink as_default(sink.name());
  auto hal = make_hal();
  Recorder recorder;
  HalCapture capture(*hal, recorder);
  ASSERT_EQ(capture.status(), hal::kNoError);

  // The format was read from the tap before the device started, so it must already describe the
  // sink and not a fixed default.
  EXPECT_EQ(capture.format().mSampleRate, rate);
  EXPECT_EQ(capture.format().mChannelsPerFrame, channels);
  EXPECT_EQ(capture.format().mBitsPerChannel, 32u);

  TonePlayer(sink.name(), 1000, 0.5f, 1500ms, rate).wait();
  std::this_thread::sleep_for(kDrain);
  EXPECT_EQ(capture.stop(), hal::kNoError);

  // Taken only after stop. Recorder::size locks the same mutex, which is not recursive, so it must
  // not be called from here on.
  std::scoped_lock lock(recorder.mutex);
  EXPECT_EQ(recorder.channels_seen, channels);
  // The margin is 50 ms at each end, 2400 frames at 48000. A 1.5 s tone then leaves about 1.4 s,
  // or 67200 frames, against the 62400 required below.
  const auto tone = testing::tone_region(recorder.mono, rate / 20);
  // The whole tone arrived without gaps (a hole or a lost chunk shortens it).
  EXPECT_GT(tone.size(), rate * 13 / 10);
  EXPECT_NEAR(testing::frequency(tone, rate), 1000.0, 5.0);
  // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The recorder averages the
  // channels, so the same value holds for mono and stereo sinks.
  EXPECT_NEAR(testing::rms(tone), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_EQ(recorder.overlapping_calls, 0);
}

// Covers a second rate and a second layout, changing one at a time from 48000 Hz stereo. The name
// generator uses only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Sinks, HalTone, ::testing::Values(SinkShape{48000, 2}, SinkShape{44100, 2}, SinkShape{48000, 1}),
                         [](const auto& info) {
                           return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.channels) + "ch";
                         });

TEST(HalFollow, FollowsTheNewDefaultSinkAndKeepsItsRate) {
  testing::Microphone microphone;
  NullSink first("halvorine_test_first", 48000);
  NullSink second("halvorine_test_second", 44100);
  DefaultSink as_default(first.name());
  auto hal = make_hal();
  Recorder recorder;
  HalCapture capture(*hal, recorder);
  ASSERT_EQ(capture.status(), hal::kNoError);
  ASSERT_EQ(capture.format().mSampleRate, 48000);

  testing::set_default_sink(second.name());
  std::this_thread::sleep_for(300ms);  // following is asynchronous
  const std::size_t switched_at = recorder.size();
  TonePlayer(second.name(), 440, 0.5f, 1200ms, 44100).wait();
  std::this_thread::sleep_for(kDrain);
  EXPECT_EQ(capture.stop(), hal::kNoError);

  std::scoped_lock lock(recorder.mutex);
  const auto after = std::span<const float>(recorder.mono).subspan(switched_at);
  const auto tone = testing::tone_region(after, 2400);
  // Still 48000 frames a second: 440 Hz would read as 479 Hz had the rate followed the sink.
  EXPECT_GT(tone.size(), 48000u);
  EXPECT_NEAR(testing::frequency(tone, 48000), 440.0, 3.0);
  EXPECT_NEAR(testing::rms(tone), 0.5 / std::sqrt(2.0), 0.02);
}

// Unplugging the headset: the sink goes away with the capture on its monitor. The server
// would carry the stream over to another source, which may be the microphone; the device
// dies instead, once, and delivers nothing more (the engine then starts a new tap).
TEST(HalFollow, TheCapturedSinkDisappearingKillsTheDevice) {
  testing::Microphone microphone;
  auto goes = std::make_unique<NullSink>("halvorine_test_goes", 48000);
  DefaultSink as_default(goes->name());
  auto hal = make_hal();
  Recorder recorder;
  HalCapture capture(*hal, recorder);
  ASSERT_EQ(capture.status(), hal::kNoError);
  ASSERT_TRUE(capture.listen_for_death());
  std::this_thread::sleep_for(200ms);

  goes.reset();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder.deaths, 1);
  const std::size_t after_death = recorder.size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder.size(), after_death);
  EXPECT_EQ(capture.stop(), hal::kNoError);
}

// Each round needs its own Recorder, because HalCapture::stop sets its stopped flag for good. The
// five rounds sleep for 1 s in total, so the 2 s tone leaves room for setup and teardown.
TEST(HalContract, NoCallbackOnceStopReturns) {
  NullSink sink("halvorine_test_busy", 48000);
  DefaultSink as_default(sink.name());
  auto hal = make_hal();
  TonePlayer tone(sink.name(), 1000, 0.5f, 2000ms);
  // Stop while data flows, several times, and watch for stragglers.
  for (int i = 0; i < 5; ++i) {
    Recorder recorder;
    HalCapture capture(*hal, recorder);
    ASSERT_EQ(capture.status(), hal::kNoError);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(capture.stop(), hal::kNoError);
    // Gives a late callback time to arrive while the recorder still exists to count it.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.calls_after_stop, 0);
    EXPECT_GT(recorder.size(), 0u);
  }
}

// The calls run against a hal with a live capture, so a wrong id that touched the wrong object
// would show up as a stalled recording at the end.
TEST(HalContract, UnknownIdsAreRejectedAndChangeNothing) {
  auto hal = make_hal();
  Recorder recorder;
  HalCapture capture(*hal, recorder);
  ASSERT_EQ(capture.status(), hal::kNoError);

  const hal::PropertyAddress uid{hal::kAudioTapPropertyUID, hal::kAudioObjectPropertyScopeGlobal, 0};
  const hal::PropertyAddress other{hal::fourcc("nope"), hal::kAudioObjectPropertyScopeGlobal, 0};
  std::optional<std::string> text;
  hal::AudioStreamBasicDescription format{};
  hal::ObjectId device = hal::kUnknownObject;
  // A number dressed up as a procedure pointer. It may only be compared with known procedures,
  // since calling it would crash.
  auto* stray = reinterpret_cast<hal::AudioDeviceIOProcID>(std::uintptr_t{9999});
  const hal::PropertyAddress alive{hal::kAudioDevicePropertyDeviceIsAlive, hal::kAudioObjectPropertyScopeGlobal, 0};
  const hal::AudioObjectPropertyListenerProc listener = [](hal::ObjectId, std::uint32_t, const hal::PropertyAddress*,
                                                           void*) { return hal::kNoError; };
  // All the calls are made while this table is initialized, in the order written, before the first
  // check. The ids 1 and 2 must name live objects: a bad property on them is expected to give
  // kUnknownProperty, where 9999 gives kUnknownObject.
  const struct {
    const char* what;
    hal::Status got;
    hal::Status want;
  } cases[] = {
      {"destroy tap", hal->destroy_process_tap(9999), kUnknownObject},
      {"tap uid", hal->get_property_string(9999, uid, &text), kUnknownObject},
      {"tap format", hal->get_property_format(9999, uid, &format), kUnknownObject},
      {"unknown property", hal->get_property_string(1, other, &text), kUnknownProperty},
      {"aggregate of unknown tap", hal->create_aggregate_device({"x", "y", true, true, {{"no-such-uid", false}}}, &device),
       kBadRequest},
      {"destroy device", hal->destroy_aggregate_device(9999), kUnknownObject},
      {"start with unknown proc", hal->device_start(2, stray), kUnknownObject},
      {"stop with unknown proc", hal->device_stop(2, stray), kUnknownObject},
      {"destroy unknown proc", hal->destroy_io_proc_id(2, stray), kUnknownObject},
      {"listen to unknown device", hal->add_property_listener(9999, alive, listener, nullptr), kUnknownObject},
      {"listen to an unknown property", hal->add_property_listener(2, other, listener, nullptr), kUnknownProperty},
      {"remove a listener never added", hal->remove_property_listener(2, alive, listener, nullptr), kBadRequest},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // The running capture was not disturbed.
  const std::size_t before = recorder.size();
  // Comparing the size before and after a pause shows that callbacks still arrive, which a status
  // alone would not.
  std::this_thread::sleep_for(150ms);
  EXPECT_GT(recorder.size(), before);
  EXPECT_EQ(capture.stop(), hal::kNoError);
}

}  // namespace
}  // namespace capture::pulse
