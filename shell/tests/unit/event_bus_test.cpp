// The event listeners' bookkeeping: a page removes only its own listeners, and the listeners of
// a page that has gone do not pile up while nothing emits their name.
#include <gtest/gtest.h>

#include <memory>

#include "core/event_bus.hpp"
#include "testing/calls.hpp"

namespace shell {
namespace {

using testing_support::RecordingTransport;

TEST(EventBus, APageRemovesOnlyItsOwnListenersAndGonePagesLeaveNoneBehind) {
  EventBus bus([](std::function<void()> fn) { fn(); });
  auto first = std::make_shared<RecordingTransport>();
  auto second = std::make_shared<RecordingTransport>();
  const auto mine = bus.listen_page("tick", "main", 1, Channel(first, 1));
  EXPECT_FALSE(bus.unlisten(mine, "tick", 2)) << "another page removed it";
  EXPECT_FALSE(bus.unlisten(mine, "tock", 1)) << "removed under another name";

  first->close();  // the page navigated away; nothing has emitted "tick" since
  bus.listen_page("other", "main", 2, Channel(second, 1));
  EXPECT_FALSE(bus.unlisten(mine, "tick", 1)) << "the gone page's listener was kept";

  const auto again = bus.listen_page("tick", "main", 2, Channel(second, 2));
  bus.emit(Event{"tick", 1, "elsewhere"});
  EXPECT_EQ(second->count(2), 0u) << "heard an event sent to another window";
  bus.emit(Event{"tick", 2, {}});
  EXPECT_EQ(second->count(2), 1u);
  EXPECT_TRUE(bus.unlisten(again, "tick", 2));
}

}  // namespace
}  // namespace shell
