#pragma once
// Finding an application's window on the X display as a user sees it. Only shown windows
// count: GTK gives its hidden client-leader window (and an X11 tray icon) the window's title
// too. The search goes down the whole tree, since a window manager puts each top-level window
// inside a frame of its own.

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string_view>

namespace testing_support {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;
// The default display, with X errors ignored: windows come and go between being listed and
// being asked about, and Xlib's default handler would end the test on such an error.
DisplayPtr open_display();

// The first shown window titled `title`, and how many there are.
std::optional<Window> find_shown_window(Display* d, std::string_view title);
int count_shown_windows(Display* d, std::string_view title);
bool is_shown(Display* d, Window w);

}  // namespace testing_support
