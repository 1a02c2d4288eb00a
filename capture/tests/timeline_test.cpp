// The clock the frames keep: time nobody delivered becomes silence, audio that comes after
// its time was filled is dropped, and nothing else is ever touched. Times are in ms from the
// capture's start; the pump's turns come every 100 ms, 1600 samples each when all is well.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "capture/timeline.hpp"

namespace {

using capture::Timeline;
using Source = Timeline::Source;

struct Step {
  int at_ms;
  std::size_t real;
  Source source = Source::running;
  Timeline::Turn expected{};
};

TEST(Timeline, FillsWhatWasNotDeliveredAndDropsOnlyWhatCameTooLate) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"steady delivery is handed on as it comes",
       {{100, 1600}, {200, 1600}, {300, 1600}, {400, 1600}}},
      {"a server holding its audio back in 2 s blocks is waited for, not filled",
       {{100, 1600}, {1000, 0}, {2000, 0}, {2100, 32000}, {2200, 1600}}},
      {"a live device quiet for more than 2.5 s has stalled: filled from where it stopped, then every turn",
       {{100, 1600}, {2600, 0}, {2700, 0, Source::running, {41600, 0}}, {2800, 0, Source::running, {1600, 0}},
        {2900, 1600}}},
      {"a frozen server's burst after the fill is dropped, its newest samples kept",
       {{100, 1600}, {2700, 0, Source::running, {41600, 0}}, {2800, 20000, Source::running, {0, 20000 - 1600}}}},
      {"a burst is dropped only up to the silence filled",
       {{100, 1600}, {2700, 0, Source::running, {41600, 0}}, {2800, 50000, Source::running, {0, 41600}}}},
      {"without silence filled, nothing real is dropped, however early it seems",
       {{100, 1600}, {200, 4800}, {300, 1600}}},
      {"a dead device's time is filled at once; a new one's silence is waited for; its first samples follow the gap",
       {{100, 1600},
        {200, 0, Source::gone, {1600, 0}},
        {300, 0, Source::gone, {1600, 0}},
        {400, 0, Source::starting},
        {500, 0, Source::starting},
        {600, 800, Source::resumed, {4000, 0}},
        {700, 1600}}},
      {"samples that come with the death were caught before it: the gap follows them",
       {{100, 1600}, {200, 800, Source::gone, {800, 0, true}}, {300, 0, Source::gone, {1600, 0}}}},
      {"nothing at all from the start: the silence runs from the start",
       {{100, 0}, {200, 0}, {2600, 0, Source::running, {41600, 0}}, {2700, 0, Source::running, {1600, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Timeline::Clock::time_point{} + std::chrono::hours(1);
    Timeline timeline(start);
    std::uint64_t silence = 0, skipped = 0, real = 0;
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.at_ms);
      const auto turn = timeline.plan(start + std::chrono::milliseconds(step.at_ms), step.real, step.source);
      EXPECT_EQ(turn, step.expected) << "silence " << turn.silence << ", skip " << turn.skip;
      silence += turn.silence;
      skipped += turn.skip;
      real += step.real;
    }
    EXPECT_EQ(timeline.filled(), silence);
    EXPECT_EQ(timeline.discarded(), skipped);
    EXPECT_EQ(timeline.delivered(), real + silence - skipped);
  }
}

// Quiet for 3 s (a frozen server), then `real` samples.
std::vector<std::pair<std::size_t, Source>> frozen_then(std::size_t real) {
  std::vector<std::pair<std::size_t, Source>> turns(30, {0, Source::running});
  turns.emplace_back(real, Source::running);
  return turns;
}

// A server that sends 50 ms fragments, one or three a turn, leaves the samples 0 and 800
// behind the first turn's phase by turns: 400 on the mean. The silence a fault leaves ends
// there, and so does the dropping of a burst, so the track keeps its phase: it does not move
// by a fragment or a turn at every fault.
TEST(Timeline, KeepsTheDevicesPhaseAcrossAFault) {
  const struct {
    const char* name;
    std::size_t odd, even;  // the fragments' samples in alternate turns
    std::int64_t phase;     // samples behind the clock on the mean
    std::vector<std::pair<std::size_t, Source>> fault;  // the turns after 5 s of that
  } cases[] = {
      {"the device dies and a new one starts", 800, 2400, 400,
       {{0, Source::gone}, {0, Source::gone}, {0, Source::gone}, {0, Source::starting}, {800, Source::resumed}}},
      {"the server freezes for 3 s and sends again", 800, 2400, 400, frozen_then(800)},
      {"a frozen server's burst is dropped down to the device's phase", 2400, 800, -400, frozen_then(48000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Timeline::Clock::time_point{} + std::chrono::hours(1);
    Timeline timeline(start);
    int at = 0;
    const auto turn = [&](std::size_t real, Source source) {
      at += 100;
      timeline.plan(start + std::chrono::milliseconds(at), real, source);
    };
    turn(1600, Source::running);
    for (int i = 1; i < 50; ++i) turn(i % 2 ? c.odd : c.even, Source::running);
    for (const auto& [real, source] : c.fault) turn(real, source);
    const std::int64_t behind = std::int64_t{at} * 16 - static_cast<std::int64_t>(timeline.delivered());
    EXPECT_GT(timeline.filled(), 0u);
    EXPECT_NEAR(behind, c.phase, 50);  // the first turn, the anchor, counts as 0
  }
}

}  // namespace
