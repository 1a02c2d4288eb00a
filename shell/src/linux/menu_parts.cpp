/*
 * Turns the menu model's accelerator texts and RGBA icons into what GTK and dbusmenu take.
 * parse_accel fills the GTK modifiers and the dbusmenu names side by side, so both kinds of menu
 * show the same combination. pixbuf_of stands apart from it and shares no state.
 */
#include "menu_parts.hpp"

namespace shell::gtk {

std::optional<Accel> parse_accel(std::string_view text) {
  struct Mod {
    std::string_view name;
    GdkModifierType mask;
    const char* dbus;
  };
  static constexpr Mod kMods[] = {{"Ctrl", GDK_CONTROL_MASK, "Control"},
                                  {"Shift", GDK_SHIFT_MASK, "Shift"},
                                  {"Alt", GDK_MOD1_MASK, "Alt"},
                                  {"Super", GDK_SUPER_MASK, "Super"}};
  struct Named {
    std::string_view name;
    const char* keyval;
  };
  static constexpr Named kNamed[] = {
      {"Enter", "Return"}, {"Backspace", "BackSpace"}, {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"},
      {"Plus", "plus"},    {"Minus", "minus"},         {"Comma", "comma"},    {"Period", "period"},
      {"Slash", "slash"},  {"Space", "space"},
  };
  if (text.empty()) return std::nullopt;
  Accel out;
  std::string_view rest = text;
  // "Ctrl+Shift+S" yields two modifiers and leaves "S" as the key. Since '+' separates, the plus
  // key is written "Plus".
  for (auto plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
    const auto part = rest.substr(0, plus);
    rest.remove_prefix(plus + 1);
    for (const auto& m : kMods)
      if (m.name == part) {
        out.mods = GdkModifierType(out.mods | m.mask);
        out.names.emplace_back(m.dbus);
      }
  }
  std::string name(rest);
  for (const auto& n : kNamed)
    if (n.name == rest) name = n.keyval;
  // Key names are case-sensitive: "S" has to become "s", with Shift carried by the mask, while
  // "F4" stays as it is.
  if (name.size() == 1) name[0] = char(g_ascii_tolower(name[0]));
  out.key = gdk_keyval_from_name(name.c_str());
  if (out.key == GDK_KEY_VoidSymbol || out.key == 0) return std::nullopt;
  out.names.push_back(name);
  return out;
}

GObjectPtr<GdkPixbuf> pixbuf_of(const RgbaImage& image) {
  // g_bytes_new copies, and the pixbuf keeps the bytes alive after the image is gone.
  const GBytesPtr pixels(g_bytes_new(image.pixels.data(), image.pixels.size()));
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                         int(image.height), int(image.width) * 4));
}

}  // namespace shell::gtk
