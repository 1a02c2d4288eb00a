// RawTap::start and teardown against the scripted HAL, with its IO thread off: every
// failing step must return its exact text and destroy exactly what was created, in
// reverse order.

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/fake_hal.hpp"
#include "capture/process_tap.hpp"

namespace {

using capture::fake::Call;
using capture::fake::FakeHal;
using capture::fake::LiveObjects;
using capture::fake::Op;
using capture::hal::status_code;
// The three strings come back as the tap's name, the aggregate device's name and its uid. A later
// test compares them with literals, so a change here has to be made there too.
const capture::process_tap::TapNames kNames{"Halvorine Remote Capture", "Halvorine Remote Aggregate", "com.halvorine.remote.aggregate"};
using capture::process_tap::RawTap;
using capture::process_tap::SharedSampleBuffer;

// The fake numbers objects in creation order: the tap, then the device, then the IO procedure.
constexpr capture::hal::ObjectId kTap = 101, kDevice = 102, kProc = 103;

// The two listeners (overload, alive) are registered before the device starts, so that a
// server dying at once is still heard.
const std::vector<Call> kStartCalls{{Op::init_tap_description, 0},          {Op::create_process_tap, kTap},
                                    {Op::get_tap_uid, kTap},                {Op::get_tap_format, kTap},
                                    {Op::create_aggregate_device, kDevice}, {Op::create_io_proc_id, kProc},
                                    {Op::add_property_listener, kDevice},   {Op::add_property_listener, kDevice},
                                    {Op::device_start, kDevice}};
// Six calls undo nine, because setting up the description and the two property reads create
// nothing. The listeners are removed while the device they were registered on still exists, and
// the tap goes last because the aggregate device refers to it.
const std::vector<Call> kTeardownCalls{{Op::device_stop, kDevice},
                                       {Op::remove_property_listener, kDevice},
                                       {Op::remove_property_listener, kDevice},
                                       {Op::destroy_io_proc_id, kProc},
                                       {Op::destroy_aggregate_device, kDevice},
                                       {Op::destroy_process_tap, kTap}};

// Expected log of a start that got through n calls, with tail for what follows. For example,
// first(3, {{Op::destroy_process_tap, kTap}}) is the description, the tap's creation, the UID read
// and then the tap's destruction. n must not be above 9, the size of kStartCalls, since the
// iterator arithmetic does not check it.
std::vector<Call> first(std::size_t n, std::vector<Call> tail = {}) {
  std::vector<Call> calls(kStartCalls.begin(), kStartCalls.begin() + static_cast<std::ptrdiff_t>(n));
  calls.insert(calls.end(), tail.begin(), tail.end());
  return calls;
}

// Has to run before start, so that the buffer receives nothing but what a test passes to
// deliver_mono; samples from an automatic feed would break the exact comparisons of
// tap->buffer->samples.
void manual_feed(FakeHal& hal) { hal.set_feed({.automatic = false}); }

// script arms one fault before start; error and calls are then compared whole, with the failing
// call and the undoing included.
struct FailureCase {
  const char* name;
  std::function<void(FakeHal&)> script;
  std::string error;
  std::vector<Call> calls;
};

TEST(RawTapStart, EachFailingStepUndoesWhatItCreated) {
  // A creation that fails is logged with id 0, as there is no object yet, so those rows stop
  // first() one call short and add the failed call by hand; a failed read or device start keeps
  // its object's id and is counted in n. The status is also shown as four characters: 'nope' is
  // 0x6E6F7065, or 1852797029, while the bytes of -50, 0xFFFFFFCE, are not printable ASCII and
  // appear as dots. A device that failed to start is not stopped, so the last row has no
  // device_stop.
  const FailureCase cases[] = {
      {"initialiser returns nil", [](FakeHal& h) { h.fail_tap_description(); },
       "CATapDescription init returned nil (macOS < 14.4?)", first(1)},
      {"create tap", [](FakeHal& h) { h.fail(Op::create_process_tap, status_code("nope")); },
       "AudioHardwareCreateProcessTap failed: OSStatus 1852797029 ('nope')",
       first(1, {{Op::create_process_tap, 0}})},
      {"read UID", [](FakeHal& h) { h.fail(Op::get_tap_uid, -50); },
       "AudioObjectGetPropertyData(tap UID) failed: OSStatus -50 ('....')",
       first(3, {{Op::destroy_process_tap, kTap}})},
      {"UID is null", [](FakeHal& h) { h.null_tap_uid(); }, "tap UID was null",
       first(3, {{Op::destroy_process_tap, kTap}})},
      {"read format", [](FakeHal& h) { h.fail(Op::get_tap_format, status_code("who?")); },
       "AudioObjectGetPropertyData(tap format) failed: OSStatus 2003332927 ('who?')",
       first(4, {{Op::destroy_process_tap, kTap}})},
      {"create aggregate device", [](FakeHal& h) { h.fail(Op::create_aggregate_device, status_code("!obj")); },
       "AudioHardwareCreateAggregateDevice failed: OSStatus 560947818 ('!obj')",
       first(4, {{Op::create_aggregate_device, 0}, {Op::destroy_process_tap, kTap}})},
      {"create IO procedure", [](FakeHal& h) { h.fail(Op::create_io_proc_id, -1); },
       "AudioDeviceCreateIOProcID failed: OSStatus -1 ('....')",
       first(5, {{Op::create_io_proc_id, 0}, {Op::destroy_aggregate_device, kDevice}, {Op::destroy_process_tap, kTap}})},
      {"start device", [](FakeHal& h) { h.fail(Op::device_start, status_code("stop")); },
       "AudioDeviceStart failed: OSStatus 1937010544 ('stop')",
       first(9, {{Op::remove_property_listener, kDevice},
                 {Op::remove_property_listener, kDevice},
                 {Op::destroy_io_proc_id, kProc},
                 {Op::destroy_aggregate_device, kDevice},
                 {Op::destroy_process_tap, kTap}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row starts numbering at 101 again and carries over no fault from the row
    // before.
    FakeHal hal;
    manual_feed(hal);
    c.script(hal);
    auto buffer = std::make_shared<SharedSampleBuffer>();
    // Taken before the move below empties buffer. The test then owns no strong reference, so watch
    // expires only once start has dropped its own.
    const std::weak_ptr<SharedSampleBuffer> watch = buffer;
    const auto tap = RawTap::start(hal, kNames, "system", std::move(buffer));
    ASSERT_FALSE(tap.has_value());
    EXPECT_EQ(tap.error(), c.error);
    EXPECT_EQ(hal.calls(), c.calls);
    EXPECT_EQ(hal.live(), LiveObjects{});
    EXPECT_TRUE(watch.expired()) << "the start kept its buffer reference";
  }
}

TEST(RawTapStart, DescribesAPrivateGlobalTapAndATapOnlyDevice) {
  FakeHal hal;
  manual_feed(hal);
  auto tap = RawTap::start(hal, kNames, std::nullopt, std::make_shared<SharedSampleBuffer>());
  ASSERT_TRUE(tap.has_value()) << tap.error();
  EXPECT_EQ(hal.calls(), kStartCalls);
  EXPECT_EQ(hal.live(), (LiveObjects{.taps = 1, .devices = 1, .io_procs = 1, .running = 1, .listeners = 2}));
  EXPECT_EQ(tap->tap_id, kTap);
  EXPECT_EQ(tap->aggregate_id, kDevice);
  EXPECT_EQ(capture::fake::from_proc_handle(tap->io_proc_id), kProc);

  const auto td = hal.last_tap_description();
  ASSERT_TRUE(td);
  EXPECT_TRUE(td->mono_mixdown);
  EXPECT_TRUE(td->global);
  EXPECT_TRUE(td->excluded_processes.empty());
  EXPECT_TRUE(td->is_private);
  EXPECT_EQ(td->name, "Halvorine Remote Capture");

  const auto ad = hal.last_aggregate_description();
  ASSERT_TRUE(ad);
  EXPECT_EQ(ad->name, "Halvorine Remote Aggregate");
  EXPECT_EQ(ad->uid, "com.halvorine.remote.aggregate");
  EXPECT_TRUE(ad->is_private);
  EXPECT_TRUE(ad->tap_auto_start);
  ASSERT_EQ(ad->taps.size(), 1u);
  // The aggregate device names its tap by UID, so this must be the string the HAL gave in the
  // get_tap_uid step, not one made from kNames.
  EXPECT_EQ(ad->taps[0].uid, hal.tap_uid(kTap));
  EXPECT_FALSE(ad->taps[0].drift_compensation);

  // The IO procedure writes into the tap's buffer.
  const std::vector<float> samples{0.25f, -0.5f};
  ASSERT_TRUE(hal.deliver_mono(samples));
  EXPECT_EQ(tap->buffer->samples, samples);
  capture::process_tap::teardown(hal, std::move(*tap));
}

// A backend that cannot notify still captures: refused listeners are no start failure,
// and the page sees no new error text.
TEST(RawTapStart, RefusedListenersDoNotFailTheStart) {
  FakeHal hal;
  manual_feed(hal);
  // The fault hits both registrations, which is why the listener count below is 0 and not 1.
  hal.fail(Op::add_property_listener, status_code("who?"));
  auto tap = RawTap::start(hal, kNames, std::nullopt, std::make_shared<SharedSampleBuffer>());
  ASSERT_TRUE(tap.has_value()) << tap.error();
  EXPECT_EQ(hal.live().listeners, 0);
  const std::vector<float> samples{0.25f};
  ASSERT_TRUE(hal.deliver_mono(samples));
  EXPECT_EQ(tap->buffer->samples, samples);
  capture::process_tap::teardown(hal, std::move(*tap));
  EXPECT_EQ(hal.live().taps, 0);
}

// Only a positive rate may be taken as it is. NaN compares false with everything, so a check
// written as rate <= 0 would let it through; EXPECT_EQ would then fail, since NaN equals nothing.
TEST(RawTapStart, SampleRateFallsBackTo48000) {
  const struct {
    double format_rate;
    double expected;
  } cases[] = {{44100.0, 44100.0},
               {96000.0, 96000.0},
               {0.0, 48000.0},
               {-8000.0, 48000.0},
               {std::numeric_limits<double>::quiet_NaN(), 48000.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format_rate);
    FakeHal hal;
    manual_feed(hal);
    hal.set_sample_rate(c.format_rate);
    auto tap = RawTap::start(hal, kNames, "anything", std::make_shared<SharedSampleBuffer>());
    ASSERT_TRUE(tap.has_value());
    EXPECT_EQ(tap->sample_rate, c.expected);
    capture::process_tap::teardown(hal, std::move(*tap));
  }
}

// An absent target, a plausible one and an unknown one must give the same nine calls and a global
// tap; looking the target up through the HAL would show as an extra call.
TEST(RawTapStart, TargetIsNotConsulted) {
  for (const auto& target : {std::optional<std::string>{}, std::optional<std::string>{"system"},
                                                  std::optional<std::string>{"no such device"}}) {
    FakeHal hal;
    manual_feed(hal);
    auto tap = RawTap::start(hal, kNames, target, std::make_shared<SharedSampleBuffer>());
    ASSERT_TRUE(tap.has_value());
    EXPECT_EQ(hal.calls(), kStartCalls);
    EXPECT_TRUE(hal.last_tap_description()->global);
    capture::process_tap::teardown(hal, std::move(*tap));
  }
}

TEST(RawTapTeardown, StopsAndDestroysInOrderThenReleasesTheBuffer) {
  FakeHal hal;
  manual_feed(hal);
  auto buffer = std::make_shared<SharedSampleBuffer>();
  const std::weak_ptr<SharedSampleBuffer> watch = buffer;
  auto tap = RawTap::start(hal, kNames, "system", std::move(buffer));
  ASSERT_TRUE(tap.has_value());
  capture::process_tap::teardown(hal, std::move(*tap));
  EXPECT_EQ(hal.calls(), first(9, kTeardownCalls));
  EXPECT_EQ(hal.live(), LiveObjects{});
  // tap is still in scope here, so the buffer can only be gone if teardown took the reference out
  // of it and let it go.
  EXPECT_TRUE(watch.expired());
}

TEST(RawTapTeardown, GoesOnPastFailingSteps) {
  FakeHal hal;
  manual_feed(hal);
  auto buffer = std::make_shared<SharedSampleBuffer>();
  const std::weak_ptr<SharedSampleBuffer> watch = buffer;
  auto tap = RawTap::start(hal, kNames, "system", std::move(buffer));
  ASSERT_TRUE(tap.has_value());
  // Armed only after the start has succeeded. destroy_process_tap is left working, so that the tap
  // count can show that teardown reached its last step.
  for (const Op op : {Op::device_stop, Op::remove_property_listener, Op::destroy_io_proc_id,
                      Op::destroy_aggregate_device})
    hal.fail(op, -1);
  capture::process_tap::teardown(hal, std::move(*tap));
  EXPECT_EQ(hal.calls(), first(9, kTeardownCalls));
  // Only taps is checked, as the scripted failures may leave the other objects counted as live.
  EXPECT_EQ(hal.live().taps, 0);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
