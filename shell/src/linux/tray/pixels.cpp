/*
 * Reorders or recolours tray pixels stored as four bytes each, R, G, B, A; the loops stop before
 * an incomplete last pixel.
 */
#include "pixels.hpp"

namespace shell::gtk::tray {

std::vector<std::uint8_t> to_argb32_network_order(const RgbaImage& image) {
  std::vector<std::uint8_t> out(image.pixels.size());
  // For example, the bytes 10 20 30 ff become ff 10 20 30.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 3];
    out[i + 1] = image.pixels[i];
    out[i + 2] = image.pixels[i + 1];
    out[i + 3] = image.pixels[i + 2];
  }
  return out;
}

RgbaImage tinted(const RgbaImage& image, Rgb colour) {
  RgbaImage out = image;
  for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
    out.pixels[i] = colour.r;
    out.pixels[i + 1] = colour.g;
    out.pixels[i + 2] = colour.b;
  }
  return out;
}

}  // namespace shell::gtk::tray
