// plugin:image: images a page makes from pixels, from encoded bytes or from a file, and reads
// back. Decoding is the platform's (App::decode_image).
#include "image.hpp"

#include <limits>

#include "builtin.hpp"
#include "shell/app.hpp"

namespace shell::plugins {

namespace {

// A failed decode or size check is passed on as it came, before anything is added to the page's
// handles. On success the pixels move into a shared Image that the page's resources hold.
Result<Handed<Image>> hand_out(Resources& page, Result<RgbaImage> image) {
  if (!image) return std::unexpected(image.error());
  return Handed<Image>{page.add(std::make_shared<Image>(std::move(*image)))};
}

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  static constexpr std::string_view type_name = "ImageSize";
  static constexpr auto fields() { return std::tuple{field("width", &ImageSize::width), field("height", &ImageSize::height)}; }
};

// Width and height in pixels, each at least 1, whose RGBA bytes fit in memory twice over.
Result<RgbaImage> from_rgba(Bytes rgba, std::uint64_t width, std::uint64_t height) {
  // With both sides at 32768 the byte count is 32768 * 32768 * 4 = 4294967296, far inside 64 bits.
  constexpr std::uint64_t kMaxSide = 1 << 15;
  // This must run before the products below: a width of 2^62 with height 1 would wrap to 0 bytes
  // and match an empty buffer.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
    return std::unexpected("an image of " + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels: each side must be from 1 to " + std::to_string(kMaxSide));
  // The match is exact, with no row padding: 2x3 pixels need 24 bytes, and 23 or 25 are refused.
  if (rgba.size() != width * height * 4)
    return std::unexpected("an image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels needs " +
                           std::to_string(width * height * 4) + " bytes of RGBA, got " + std::to_string(rgba.size()));
  // The narrowing loses nothing, since both sides are at most 32768 here.
  return RgbaImage{std::uint32_t(width), std::uint32_t(height), std::move(rgba)};
}

}  // namespace

// The three commands that make an image all end in hand_out, so they report failure alike. The
// "rgba" command returns a copy of the pixels, which leaves the held image intact for later calls.
Plugin image_plugin() {
  return Plugin{
      "image",
      {
          command<"rgba", "width", "height">(
              "new", [](Bytes rgba, std::uint64_t width, std::uint64_t height,
                        Resources& page) { return hand_out(page, from_rgba(std::move(rgba), width, height)); }),
          command<"bytes">("from_bytes", [](Bytes bytes, App& app,
                                            Resources& page) { return hand_out(page, app.decode_image(bytes)); }),
          command<"path">("from_path", [](std::string path, App& app,
                                          Resources& page) { return hand_out(page, app.read_image(path)); }),
          command<"rid">("rgba", [](Handle<Image> image) { return image->pixels.pixels; }),
          command<"rid">("size",
                         [](Handle<Image> image) { return ImageSize{image->pixels.width, image->pixels.height}; }),
      },
      nullptr};
}

}  // namespace shell::plugins
