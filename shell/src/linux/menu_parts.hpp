#pragma once
// What the two kinds of menu (GTK's, and dbusmenu's for tray hosts) take alike from the
// menu model: an item's accelerator and its icon.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include "gobject.hpp"
#include "shell/image.hpp"

namespace shell::gtk {

// An accelerator as the menu model writes it ("Ctrl+Shift+S", "Alt+F4", "Ctrl+PageUp"), as
// GTK's key and modifiers and as dbusmenu's list of key names.
struct Accel {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  std::vector<std::string> names;
};

// None for an empty or unknown combination.
std::optional<Accel> parse_accel(std::string_view text);

// The image as a pixbuf holding its own copy of the pixels.
GObjectPtr<GdkPixbuf> pixbuf_of(const RgbaImage& image);

}  // namespace shell::gtk
