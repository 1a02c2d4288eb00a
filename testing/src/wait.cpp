/*
 * Polls done on the calling thread until it holds or time runs out.
 */
#include "testing/wait.hpp"

#include <thread>

namespace testing_support {

bool wait_until(const std::function<bool()>& done, std::chrono::steady_clock::duration within,
                std::chrono::steady_clock::duration step) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // Not cut to the deadline: 10 ms with 4 ms steps ends near 12.
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace testing_support
