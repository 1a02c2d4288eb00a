#include "capture/timeline.hpp"

#include <algorithm>

namespace capture {

namespace {

constexpr std::int64_t samples_in(Timeline::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() * Timeline::kRate / 1'000'000'000;
}

constexpr Timeline::Clock::duration duration_of(std::size_t samples) {
  return std::chrono::duration_cast<Timeline::Clock::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(samples) * 1'000'000'000 / Timeline::kRate));
}

}  // namespace

std::int64_t Timeline::expected_at(Clock::time_point now) const { return std::max<std::int64_t>(samples_in(now - anchor_), 0); }

std::int64_t Timeline::usual_lag(Clock::time_point now) const {
  std::int64_t sum = 0, count = 0;
  for (std::size_t i = 0; i < std::min(lags_seen_, lags_.size()); ++i) {
    if (now - lags_[i].at < kStallAfter) continue;
    sum += lags_[i].behind;
    ++count;
  }
  return count > 0 ? sum / count : 0;
}

Timeline::Turn Timeline::plan(Clock::time_point now, std::size_t real, Source source) {
  if (!anchored_) {
    if (real > 0) {
      // The newest sample in hand is taken to be now: sample 0 sits that much earlier.
      anchor_ = now - duration_of(real);
    } else if (source != Source::gone && now - anchor_ <= kStallAfter) {
      return {};
    }
    // Nothing came at all: the clock runs from the start, and the silence begins there.
    anchored_ = true;
  }

  const bool quiet = real == 0;
  const bool live = source == Source::running || source == Source::starting;
  // Whether the time not covered yet is known to be lost, rather than maybe still on its way.
  bool lost = false;
  switch (source) {
    case Source::running:
    case Source::starting:
      lost = quiet && stalled_;
      break;
    case Source::resumed:  // a new device's first samples are fresh: the time before them is gone
      lost = true;
      break;
    case Source::gone:  // nothing more comes: samples that still came were caught before the death
      lost = true;
      break;
  }
  // A stalled device sending again: its first samples are fresh too.
  const bool back = !quiet && source == Source::running && stalled_;
  const std::int64_t behind = expected_at(now) - static_cast<std::int64_t>(delivered_ + real);
  const bool fill = lost || back || behind > samples_in(kStallAfter);
  // Where this fault's filling and dropping end: taken once, before anything is filled.
  if (fill && !filling_) target_ = usual_lag(now);
  Turn turn;
  if (fill && behind > target_) {
    turn.silence = static_cast<std::size_t>(behind - target_);
    turn.trailing = source == Source::gone && !quiet;
  } else if (behind < target_ - samples_in(kLateBeyond) && credit_ > 0) {
    turn.skip = static_cast<std::size_t>(
        std::min<std::uint64_t>({static_cast<std::uint64_t>(target_ - behind), credit_, real}));
  }
  credit_ = credit_ + turn.silence - turn.skip;
  filled_ += turn.silence;
  discarded_ += turn.skip;
  delivered_ += turn.silence + real - turn.skip;
  const bool was_filling = filling_;
  filling_ = (quiet || !live) && source != Source::resumed ? filling_ || turn.silence > 0 : false;
  stalled_ = live && quiet && (stalled_ || turn.silence > 0);
  if (source == Source::running && !was_filling && !stalled_ && turn.silence == 0 && turn.skip == 0) {
    lags_[lags_seen_++ % lags_.size()] = {now, expected_at(now) - static_cast<std::int64_t>(delivered_)};
  }
  return turn;
}

}  // namespace capture
