#pragma once
// Images handed to the platform as plain pixels: tray icons, window icons.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shell {

// 8-bit RGBA, rows top to bottom, no padding, colour not premultiplied by alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  bool well_formed() const { return pixels.size() == std::size_t{width} * height * 4 && width > 0 && height > 0; }
};

}  // namespace shell
