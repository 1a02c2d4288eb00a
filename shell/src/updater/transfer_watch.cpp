/*
 * Polls a running transfer from a second thread, which starts with the constructor. The transfer's
 * side only adds to an atomic byte count; each tick compares the cancel flag, the clock and that
 * count with the limits. The first breach stores a reason, cancels the transfer and ends the
 * thread.
 */
#include "updater/transfer_watch.hpp"

#include <deque>

namespace shell::updater {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTick{100};

}  // namespace

TransferWatch::TransferWatch(GCancellable* cancellable, const std::atomic<bool>& cancel,
                             std::optional<std::chrono::milliseconds> timeout, LowSpeedLimit low_speed)
    : cancellable_(cancellable), cancel_(cancel), timeout_(timeout), low_speed_(low_speed),
      thread_([this](std::stop_token stop) { run(stop); }) {}

TransferWatch::~TransferWatch() {
  // The join comes after this body, in thread_'s destructor, so the cancellable and the cancel
  // flag must outlive the watch.
  thread_.request_stop();
  wake_.notify_all();
}

std::optional<std::string> TransferWatch::reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

void TransferWatch::run(std::stop_token stop) {
  // (time, bytes so far) once a tick, back to the newest one a whole window old.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // The predicate is always false, so only a full tick or a stop request ends the wait. The
    // mutex is free meanwhile, which lets reason in.
    wake_.wait_for(lock, stop, kTick, [] { return false; });
    if (stop.stop_requested()) return;
    const auto now = Clock::now();
    auto why = verdict(now);
    if (!why) {
      const std::uint64_t bytes = bytes_.load(std::memory_order_relaxed);
      samples.emplace_back(now, bytes);
      const auto window_start = now - low_speed_.window;
      while (samples.size() > 1 && samples[1].first <= window_start) samples.pop_front();
      const auto needed = low_speed_.bytes_per_second * static_cast<std::uint64_t>(low_speed_.window.count());
      // Nothing is judged before a whole window has passed. At 1000 bytes per second over 30
      // seconds, 29999 bytes cancel and 30000 do not.
      if (now - started_ >= low_speed_.window && bytes - samples.front().second < needed)
        why = "the transfer was slower than " + std::to_string(low_speed_.bytes_per_second) + " bytes per second for " +
              std::to_string(low_speed_.window.count()) + " seconds";
    }
    if (why) {
      reason_ = std::move(why);
      // The mutex is still held here, so a handler run by this cancel must not call reason.
      g_cancellable_cancel(cancellable_);
      return;
    }
  }
}

std::optional<std::string> TransferWatch::verdict(Clock::time_point now) {
  if (cancel_.load(std::memory_order_relaxed)) return std::string(kCancelled);
  if (timeout_ && now - started_ >= *timeout_)
    return "Operation timed out after " + std::to_string(timeout_->count()) + " milliseconds";
  return std::nullopt;
}

}  // namespace shell::updater
