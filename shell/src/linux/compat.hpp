#pragma once
// Platform workarounds, each with its reason.

#include <gtk/gtk.h>

namespace shell::gtk {

// True on an X server that offers no direct GPU rendering (no DRI3 extension: Xvfb, many
// remote and virtual displays). WebKit's accelerated compositing would then run on a
// software GL rasteriser, which costs about 95 MB more in the web process and paints slower
// than WebKit's own non-GL path. Wayland and X servers with DRI3 keep acceleration.
bool software_gl_only(GdkDisplay* display);

}  // namespace shell::gtk
