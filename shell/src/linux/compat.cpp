/*
 * Asks the X server whether it has DRI3; a null or non-X11 display gives false unasked.
 */
#include "compat.hpp"

#include <gdk/gdkx.h>

namespace shell::gtk {

bool software_gl_only(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  int opcode = 0, event = 0, error = 0;
  return !XQueryExtension(gdk_x11_display_get_xdisplay(display), "DRI3", &opcode, &event, &error);
}

}  // namespace shell::gtk
