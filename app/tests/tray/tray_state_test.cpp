// TrayState's lock: a holder that fails while holding it poisons it for good, and try_lock
// (what the main thread uses) never waits for another holder.

#include "tray/tray_state.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <thread>

namespace halvorine {
namespace {

TEST(TrayState, AHolderThatThrowsPoisonsIt) {
  TrayState state;
  ASSERT_TRUE(state.lock().has_value());  // taken and given back: no poison
  try {
    auto locked = state.lock();
    ASSERT_TRUE(locked.has_value());
    throw std::runtime_error("fault while holding the lock");
  } catch (const std::runtime_error&) {
  }
  auto again = state.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "tray state lock");
  auto tried = state.try_lock();
  ASSERT_FALSE(tried.has_value());
  EXPECT_EQ(tried.error(), "tray state lock");
}

TEST(TrayState, TryLockDoesNotWaitForAnotherHolder) {
  TrayState state;
  std::latch held(1);
  std::latch release(1);
  std::jthread holder([&] {
    auto locked = state.lock();
    held.count_down();
    release.wait();
  });
  held.wait();
  auto busy = state.try_lock();
  ASSERT_TRUE(busy.has_value());
  EXPECT_FALSE(busy->has_value());
  release.count_down();
  holder.join();
  auto free = state.try_lock();
  ASSERT_TRUE(free.has_value());
  EXPECT_TRUE(free->has_value());
}

}  // namespace
}  // namespace halvorine
