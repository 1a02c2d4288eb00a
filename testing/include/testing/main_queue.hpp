#pragma once
// A main thread of the test's own, for code that posts work to one (shell::PostToMain).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "shell/post.hpp"

namespace testing_support {

using namespace std::chrono_literals;

// The test's main thread: closures posted from any thread wait here until the test runs them,
// in order, on its own thread.
class MainQueue {
 public:
  shell::PostToMain poster();
  // Runs what was posted, and what that posts, until `done` holds; false at the deadline.
  bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration within = 10s);
  // Runs what has been posted until nothing is left; the number run.
  int run_pending();
  // Waits until something was posted, without running it.
  bool wait_for_post(std::chrono::steady_clock::duration within = 10s);
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace testing_support
