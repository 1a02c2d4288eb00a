// Which colour a template image takes: pure rules, kept apart from the watch that feeds them.

#include <algorithm>
#include <cctype>
#include <string>

#include "appearance.hpp"

namespace shell::native::tray {

std::optional<Appearance> appearance_from_portal(std::uint32_t color_scheme) {
  switch (color_scheme) {
    case 0: return Appearance::dark;  // no preference: see appearance.hpp
    case 1: return Appearance::dark;
    case 2: return Appearance::light;
    default: return std::nullopt;
  }
}

Appearance appearance_from_gtk(bool prefer_dark_theme, std::string_view theme_name) {
  std::string lower(theme_name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return prefer_dark_theme || lower.find("dark") != std::string::npos ? Appearance::dark : Appearance::light;
}

Rgb foreground_for(Appearance appearance) {
  return appearance == Appearance::dark ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
}

}  // namespace shell::native::tray
