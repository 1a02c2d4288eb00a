#pragma once
// Waiting in tests without fixed sleeps: a condition polled until it holds or a deadline
// passes (a main thread of the test's own is testing/main_queue.hpp).

#include <chrono>
#include <functional>


namespace testing_support {

using namespace std::chrono_literals;

// Polls `done` every `step` until it holds (true) or `within` has passed (false, after one last
// look). For state another thread changes that the test cannot be told about.
bool wait_until(const std::function<bool()>& done, std::chrono::steady_clock::duration within = 10s,
                std::chrono::steady_clock::duration step = 1ms);

}  // namespace testing_support
