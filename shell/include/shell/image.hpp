#pragma once
// Images handed to the platform as plain pixels: tray icons, window icons.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shell {

// The most an encoded image a page hands over may decode to (4096 x 4096, 64 MiB of RGBA): its
// header is read first, and a larger image is refused before its pixels are made. And the
// largest image file read.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{16} << 20;

// 8-bit RGBA, rows top to bottom, no padding, colour not premultiplied by alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  bool well_formed() const { return pixels.size() == std::size_t{width} * height * 4 && width > 0 && height > 0; }
};

}  // namespace shell
