#pragma once
// Platform workarounds, each with its reason.

#include <gtk/gtk.h>

namespace shell::gtk {

// True on an X server that offers no direct GPU rendering (no DRI3 extension: Xvfb, many
// remote and virtual displays). WebKit's accelerated compositing would then run on a
// software GL rasteriser, which costs about 95 MB more in the web process and paints slower
// than WebKit's own non-GL path. Wayland and X servers with DRI3 keep acceleration.
bool software_gl_only(GdkDisplay* display);

// The part of a monitor that the desktop's panels leave free. GTK 3 reports a Wayland
// monitor's whole area as its work area: it has no means to learn it (it binds xdg_wm_base
// version 1, which has no configure_bounds). There the space of the largest panel of the
// desktops we test is kept free instead: Plasma's default panel, 44 px (GNOME's top bar takes
// 32). Can go once GTK passes on the compositor's bounds.
GdkRectangle monitor_work_area(GdkMonitor* monitor);

}  // namespace shell::gtk
