// The size a new window opens at on screens smaller than its configured size.
#include "linux/window_fit.hpp"

#include <gtest/gtest.h>

namespace shell::gtk {
namespace {

// Width and height are fitted separately: room for 1280x720 cuts just the height of 1200x800,
// giving 1200x720. The 900x600 minimum shrinks once the room is below it, so 800x500 becomes both
// size and minimum. A room of 0x0 sets no limit.
TEST(WindowFit, TheWindowAndItsMinimumGiveWayToTheScreen) {
  struct Case {
    const char* what;
    FitSize room;
    WindowFit expected;
  };
  const FitSize wanted{1200, 800}, minimum{900, 600};
  const Case cases[] = {
      {"a large screen keeps the configured size", {2500, 1400}, {{1200, 800}, {900, 600}}},
      {"a 1280x800 screen under a panel and title bar: shorter", {1280, 720}, {{1200, 720}, {900, 600}}},
      {"narrower than the window: narrower", {1000, 1400}, {{1000, 800}, {900, 600}}},
      {"smaller than the minimum: the minimum too", {800, 500}, {{800, 500}, {800, 500}}},
      {"nothing known of the screen: as configured", {0, 0}, {{1200, 800}, {900, 600}}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_window(wanted, minimum, c.room), c.expected) << c.what;
}

}  // namespace
}  // namespace shell::gtk
