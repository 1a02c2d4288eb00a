#pragma once
// The desktop as GDK shows it: monitors, the pointer, and which display server runs it. GDK
// measures in application pixels; everything here leaves it in physical pixels.

#include <optional>
#include <string>
#include <vector>

#include <gdk/gdk.h>

#include "shell/window.hpp"
#include "window_fit.hpp"
#include "shell/ipc.hpp"

namespace shell::gtk {

std::vector<Monitor> all_monitors();
std::optional<Monitor> primary_monitor();
std::optional<Monitor> monitor_at(PhysicalPosition point);
std::optional<Monitor> monitor_info(GdkMonitor* monitor);
Result<PhysicalPosition> cursor_position();

// What a new window's content may take on the monitor it will open on (the primary one, or the
// first): the panels' work area less a title bar; none known without a display.
FitSize room_for_new_window();

// The error for a position the display server keeps from its clients (Wayland); nothing
// where positions are known.
std::optional<std::string> positions_unknown(std::string_view what);

}  // namespace shell::gtk
