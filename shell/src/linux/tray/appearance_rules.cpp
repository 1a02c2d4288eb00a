// Which colour a template image takes: pure rules, kept apart from the watch that feeds them.

#include "appearance.hpp"

namespace shell::gtk::tray {

std::optional<Appearance> appearance_from_portal(std::uint32_t color_scheme) {
  switch (color_scheme) {
    case 0: return Appearance::dark;  // no preference: see appearance.hpp
    case 1: return Appearance::dark;
    case 2: return Appearance::light;
    default: return std::nullopt;
  }
}

Rgb foreground_for(Appearance appearance) {
  return appearance == Appearance::dark ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
}

Rgb template_colour(std::optional<Appearance> portal, std::optional<Rgb> host_foreground) {
  if (portal) return foreground_for(*portal);
  return host_foreground.value_or(foreground_for(Appearance::dark));
}

}  // namespace shell::gtk::tray
