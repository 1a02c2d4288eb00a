/*
 * Picks the embedded PNG for a brand and mode and turns it into RGBA pixels through libpng's
 * simplified read API. icon_for() chains the table lookup, the decoding and a blank fallback, so
 * its callers have no decoding error to handle.
 */
#include "tray/icons.hpp"

#include <array>
#include <memory>

#include <png.h>

#include "tray_pngs.hpp"

namespace halvorine {

namespace {
using PngFn = std::span<const std::uint8_t> (*)();

// Rows by brand, columns by mode, in the enums' order.
constexpr std::array<std::array<PngFn, 4>, 2> kPngs{{
    {tray_art::halvorine_idle, tray_art::halvorine_connecting, tray_art::halvorine_recording,
     tray_art::halvorine_needs_attention},
    {tray_art::pellwick_idle, tray_art::pellwick_connecting, tray_art::pellwick_recording,
     tray_art::pellwick_needs_attention},
}};

struct PngImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};
}  // namespace

// The indexes are not checked: both values must be declared enumerators, and a new one needs its
// place in kPngs.
std::span<const std::uint8_t> tray_png(TrayBrand brand, TrayMode mode) {
  return kPngs[static_cast<std::size_t>(brand)][static_cast<std::size_t>(mode)]();
}

std::optional<shell::RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Owns only libpng's internal state, not the struct on the stack, and releases it on both
  // returns below.
  std::unique_ptr<png_image, PngImageFree> reading(&image);
  image.format = PNG_FORMAT_RGBA;  // straight alpha, 8 bits per channel
  // Four bytes per pixel, so 16 by 16 needs 1024. The row stride of 0 passed below means tightly
  // packed rows.
  shell::RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

shell::RgbaImage icon_or_blank(std::span<const std::uint8_t> png) {
  if (auto image = decode_png(png)) return std::move(*image);
  return shell::RgbaImage{1, 1, {0, 0, 0, 0}};
}

std::string tray_icon_theme(const shell::Installation& installation) {
  if (installation.bundle) return (*installation.bundle / "share" / "icons").string();
  return HALVORINE_BUILD_ICON_THEME;
}

shell::RgbaImage icon_for(TrayBrand brand, TrayMode mode) { return icon_or_blank(tray_png(brand, mode)); }

}  // namespace halvorine
