#pragma once
// The colour a template image is drawn in where a tray host shows pixels rather than a
// themed symbolic icon (which the host recolours itself). No host tells a StatusNotifierItem
// its panel's colour, so the best signal available wins:
//   1. the XDG desktop portal's "org.freedesktop.appearance" "color-scheme": white for
//      "prefer dark" and for "no preference" (what GNOME publishes for its default style,
//      whose top bar is dark), black for "prefer light";
//   2. the tray host's own foreground colour, where it publishes one (host_colours.hpp);
//   3. white: panels are dark far more often than light (GNOME's top bar in every style, the
//      default panels of Cinnamon, MATE and Xfce), and the application's own GTK theme says
//      nothing about the panel.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "pixels.hpp"

namespace shell::gtk::tray {

enum class Appearance { dark, light };

// The portal's color-scheme value: 0 no preference, 1 prefer dark, 2 prefer light.
std::optional<Appearance> appearance_from_portal(std::uint32_t color_scheme);
// White on dark, black on light.
Rgb foreground_for(Appearance appearance);
// The order above.
Rgb template_colour(std::optional<Appearance> portal, std::optional<Rgb> host_foreground);

// Follows the portal and the tray host on the main thread. `changed` runs from the event loop
// whenever current() changes.
class AppearanceWatch {
 public:
  explicit AppearanceWatch(std::function<void()> changed);
  ~AppearanceWatch();
  AppearanceWatch(const AppearanceWatch&) = delete;
  AppearanceWatch& operator=(const AppearanceWatch&) = delete;

  Rgb current() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace shell::gtk::tray
