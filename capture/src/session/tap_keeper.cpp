#include "tap_keeper.hpp"

#include <algorithm>
#include <utility>

namespace capture::detail {

using process_tap::RawTap;
using process_tap::SharedSampleBuffer;

void TapHandoff::offer(std::shared_ptr<SharedSampleBuffer> buffer) {
  const std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(buffer));
}

void TapHandoff::take(std::vector<std::shared_ptr<SharedSampleBuffer>>& out) {
  out.clear();
  const std::lock_guard lock(mutex_);
  if (!waiting_.empty()) out.swap(waiting_);
}

TapKeeper::TapKeeper(hal::AudioHal& hal, process_tap::TapNames names, std::optional<std::string> target,
                     std::shared_ptr<StatusBoard> board, std::shared_ptr<TapHandoff> handoff,
                     std::shared_ptr<PumpClock> clock)
    : hal_(hal), names_(std::move(names)), target_(std::move(target)), board_(std::move(board)),
      handoff_(std::move(handoff)), clock_(std::move(clock)) {}

Result<RawTap> TapKeeper::start_tap() {
  auto buffer = std::make_shared<SharedSampleBuffer>();
  // The listener runs on the HAL's thread and may only wake the keeper.
  buffer->on_device_lost = [this] { device_died(); };
  return RawTap::start(hal_, names_, target_, std::move(buffer));
}

Result<std::shared_ptr<SharedSampleBuffer>> TapKeeper::start_first() {
  auto tap = start_tap();
  if (!tap) return std::unexpected(std::move(tap.error()));
  tap_ = std::move(*tap);
  return tap_->buffer;
}

void TapKeeper::device_died() {
  {
    const std::lock_guard lock(mutex_);
    died_ = true;
  }
  wake_.notify_one();
}

void TapKeeper::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
}

void TapKeeper::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return died_ || stopping_; });
    if (stopping_) return;
    died_ = false;
    lock.unlock();

    board_->device_lost(clock_->now());
    if (auto dead = std::exchange(tap_, std::nullopt)) retire(std::move(*dead));
    for (auto wait = std::chrono::milliseconds::zero();;) {
      lock.lock();
      if (wake_.wait_for(lock, wait, [this] { return stopping_; })) return;
      lock.unlock();
      auto tap = start_tap();
      if (tap) {
        tap_ = std::move(*tap);
        handoff_->offer(tap_->buffer);
        break;
      }
      board_->retry_failed(std::move(tap.error()));
      wait = std::clamp(wait * 2, kFirstWait, kLongestWait);
    }
    lock.lock();
  }
}

void TapKeeper::retire(RawTap tap) noexcept {
  // Kept past the teardown: the pump may still be draining it, and its counts are read here.
  const auto buffer = tap.buffer;
  process_tap::teardown(hal_, std::move(tap));
  process_tap::pay_owed_silence(*buffer);
  const double to_16k = 16000.0 / buffer->sample_rate;
  constexpr auto order = std::memory_order_acquire;
  losses_.dropped += static_cast<double>(buffer->lost.dropped.load(order)) * to_16k;
  losses_.gaps += static_cast<double>(buffer->lost.gaps.load(order)) * to_16k;
  losses_.overloads += buffer->lost.overloads.load(order);
  if (buffer->device_lost.load(order)) ++losses_.devices_lost;
}

TapKeeper::Losses TapKeeper::finish() noexcept {
  if (auto tap = std::exchange(tap_, std::nullopt)) retire(std::move(*tap));
  return losses_;
}

}  // namespace capture::detail
