#pragma once
// Pixel conversions for tray icons. Pure functions, no toolkit.

#include <cstdint>
#include <vector>

#include "shell/tray.hpp"

namespace shell::gtk::tray {

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// StatusNotifierItem pixmaps: per pixel A, R, G, B, one byte each (ARGB32 in network byte
// order), rows top to bottom.
std::vector<std::uint8_t> to_argb32_network_order(const RgbaImage& image);

// A template image drawn in one colour: every pixel takes `colour`, its alpha is kept.
RgbaImage tinted(const RgbaImage& image, Rgb colour);

}  // namespace shell::gtk::tray
