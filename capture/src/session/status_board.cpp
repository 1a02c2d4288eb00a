#include "status_board.hpp"

#include <utility>

namespace capture::detail {

void StatusBoard::begin(CaptureStatus::Sound sound, Clock::time_point now) {
  status_.sound = sound;
  status_.reason.clear();
  status_.since = last_heard_.value_or(now);
  status_.until = {};
  status_.lost = 0;
  ++status_.interruptions;
  ++totals_.interruptions;
}

void StatusBoard::after_turn(Clock::time_point now, const Timeline& timeline, std::size_t silence, bool heard,
                             bool gone) {
  const std::lock_guard lock(mutex_);
  using Sound = CaptureStatus::Sound;
  if (silence > 0 && status_.sound == Sound::flowing) begin(gone ? Sound::device_lost : Sound::stalled, now);
  if (status_.sound != Sound::flowing) status_.lost += silence;
  if (heard) {
    if (status_.sound != Sound::flowing) {
      status_.sound = Sound::flowing;
      status_.reason.clear();
      status_.until = now;
    }
    last_heard_ = now;
  }
  totals_.delivered = timeline.delivered();
  totals_.undelivered = timeline.filled();
  totals_.late = timeline.discarded();
}

void StatusBoard::device_lost(Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  if (status_.sound == CaptureStatus::Sound::flowing) {
    begin(CaptureStatus::Sound::device_lost, now);
  } else {
    // A stall that turns out to be the device dying is still the one interruption.
    status_.sound = CaptureStatus::Sound::device_lost;
    status_.reason.clear();
  }
}

void StatusBoard::retry_failed(std::string reason) {
  const std::lock_guard lock(mutex_);
  if (status_.sound == CaptureStatus::Sound::device_lost) status_.reason = std::move(reason);
}

CaptureStatus StatusBoard::snapshot() const {
  const std::lock_guard lock(mutex_);
  return status_;
}

StatusBoard::Totals StatusBoard::totals() const {
  const std::lock_guard lock(mutex_);
  return totals_;
}

}  // namespace capture::detail
