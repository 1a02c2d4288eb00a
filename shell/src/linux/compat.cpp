/*
 * Asks the running display server, through X11 or GDK, what a window can rely on, and keeps no
 * state between calls.
 */
#include "compat.hpp"

#include <algorithm>

#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace shell::gtk {

bool software_gl_only(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  int opcode = 0, event = 0, error = 0;
  return !XQueryExtension(gdk_x11_display_get_xdisplay(display), "DRI3", &opcode, &event, &error);
}

GdkRectangle monitor_work_area(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gdk_monitor_get_display(monitor))) {
    constexpr int kLargestPanel = 44;
    // Only the height shrinks: 1080 becomes 1036, and a height under 44 stops at 0 instead of
    // going negative.
    area.height = std::max(0, area.height - kLargestPanel);
  }
#endif
  return area;
}

}  // namespace shell::gtk
