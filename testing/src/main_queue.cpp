/*
 * Passes callbacks from posting threads to whichever thread drains the queue, in posting order.
 * Posting appends under the mutex and notifies. Draining pops under it but calls unlocked, so a
 * callback can post again without deadlock.
 */
#include "testing/main_queue.hpp"

namespace testing_support {

// The returned callable captures this, so the queue must outlive it.
shell::PostToMain MainQueue::poster() {
  return [this](std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    posted_.notify_all();
  };
}

bool MainQueue::run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    std::unique_lock lock(mutex_);
    // Only a post wakes this wait, so a done() turned true elsewhere is noticed at the timeout.
    if (!posted_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return done();
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
  }
  return true;
}

// Callbacks posted by running ones also run and count.
int MainQueue::run_pending() {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++ran;
  }
}

bool MainQueue::wait_for_post(std::chrono::steady_clock::duration within) {
  std::unique_lock lock(mutex_);
  return posted_.wait_for(lock, within, [&] { return !queue_.empty(); });
}

bool MainQueue::empty() const {
  std::lock_guard lock(mutex_);
  return queue_.empty();
}

}  // namespace testing_support
