#pragma once
// Whether the tray area is dark or light, so template images can be drawn in its foreground
// colour: panels show StatusNotifierItem pixmaps as they are, and a black glyph vanishes on
// a dark panel.
//
// Sources, first that answers wins: the XDG desktop portal's "org.freedesktop.appearance"
// "color-scheme" setting, then GTK's dark-theme preference and theme name. The portal's
// "no preference" counts as dark: it is what GNOME publishes for its default style, and
// GNOME's top bar is dark in every style (so are the default panels of Cinnamon, MATE and
// Xfce); a desktop that wants black glyphs says "prefer light".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "pixels.hpp"

namespace shell::native::tray {

enum class Appearance { dark, light };

// The portal's color-scheme value: 0 no preference, 1 prefer dark, 2 prefer light.
std::optional<Appearance> appearance_from_portal(std::uint32_t color_scheme);
Appearance appearance_from_gtk(bool prefer_dark_theme, std::string_view theme_name);
// White on dark, black on light.
Rgb foreground_for(Appearance appearance);

// Follows the desktop's appearance on the main thread. `changed` runs from the event loop
// whenever current() changes.
class AppearanceWatch {
 public:
  explicit AppearanceWatch(std::function<void()> changed);
  ~AppearanceWatch();
  AppearanceWatch(const AppearanceWatch&) = delete;
  AppearanceWatch& operator=(const AppearanceWatch&) = delete;

  Appearance current() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace shell::native::tray
