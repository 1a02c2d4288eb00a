/*
 * Checks the tray images twice over: as PNG bytes from tray_png, by reading header fields and
 * looking for a transparency chunk, and as decoded RGBA pixels from icon_for, by probing fixed
 * points. One table holds what each brand and mode must show, and the small parsing helpers let
 * the tests read the bytes without relying on the decoder under test. The remaining tests cover
 * the colour of the idle images, the blank image that replaces undecodable bytes, and the raw
 * window icon.
 */
#include "tray/icons.hpp"

#include <gtest/gtest.h>

#include "window_icon.hpp"

namespace halvorine {
namespace {

// In PNG, colour type 4 stores an alpha sample beside each grey one, while type 3 stores palette
// indexes and keeps transparency in a separate tRNS chunk. The table test therefore expects tRNS
// exactly when the type is kIndexed.
constexpr std::uint8_t kGreyAlpha = 4;
constexpr std::uint8_t kIndexed = 3;

struct Ihdr {
  std::uint32_t width, height;
  std::uint8_t bit_depth, colour_type, interlace;
};

// The header chunk always comes first: 8-byte signature, length, "IHDR", then the fields.
Ihdr read_ihdr(std::span<const std::uint8_t> png) {
  // PNG integers are big-endian. The top byte is widened to unsigned before the shift, since a
  // value of 128 or more would not fit a signed int.
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
           png[at + 3];
  };
  // A non-fatal check, because a fatal one needs a function returning void. The reads here go up
  // to byte 28, so the input must hold at least 29 bytes.
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  return {be32(16), be32(20), png[24], png[25], png[28]};
}

bool has_chunk(std::span<const std::uint8_t> png, std::string_view type) {
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t length = std::uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (std::string_view(reinterpret_cast<const char*>(&png[at + 4]), 4) == type) return true;
    // The length counts only the data, so 12 more bytes cover the length field, type and checksum.
    // The header chunk has 13 data bytes, which moves the position from 8 to 33.
    at += 12 + length;
  }
  return false;
}

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
Rgba pixel(const shell::RgbaImage& image, int x, int y) {
  // Rows are packed without padding, four bytes a pixel: (9, 12) in a 44-wide image starts at (12
  // * 44 + 9) * 4 = 2148. Nothing checks the range of x and y.
  const auto* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

struct IconCase {
  TrayBrand brand;
  TrayMode mode;
  std::uint8_t colour_type;
  Rgba glyph;  // at the glyph probe point
  Rgba badge;  // at the badge's centre (idle: what the glyph has there)
};

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kHalvorineViolet{0xC0, 0x6C, 0xF2, 255};
constexpr Rgba kPellwickViolet{0x8B, 0x5C, 0xF6, 255};
constexpr Rgba kAmber{0xF5, 0xA6, 0x23, 255};
constexpr Rgba kRed{0xFF, 0x3B, 0x30, 255};
constexpr Rgba kWhite{0xFF, 0xFF, 0xFF, 255};

TEST(TrayIcons, EachImageHasItsSizeColourTypeAndColours) {
  const IconCase cases[] = {
      {TrayBrand::Halvorine, TrayMode::Idle, kGreyAlpha, kBlack, kBlack},  // the bar
      {TrayBrand::Halvorine, TrayMode::Connecting, kIndexed, kHalvorineViolet, kAmber},
      {TrayBrand::Halvorine, TrayMode::Recording, kIndexed, kHalvorineViolet, kRed},
      {TrayBrand::Halvorine, TrayMode::NeedsAttention, kIndexed, kHalvorineViolet, kWhite},  // the exclamation mark
      {TrayBrand::Pellwick, TrayMode::Idle, kGreyAlpha, kBlack, kClear},
      {TrayBrand::Pellwick, TrayMode::Connecting, kIndexed, kPellwickViolet, kAmber},
      {TrayBrand::Pellwick, TrayMode::Recording, kIndexed, kPellwickViolet, kRed},
      {TrayBrand::Pellwick, TrayMode::NeedsAttention, kIndexed, kPellwickViolet, kWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.brand) << "/" << int(c.mode));
    const auto png = tray_png(c.brand, c.mode);
    const Ihdr ihdr = read_ihdr(png);
    EXPECT_EQ(ihdr.width, 44u);
    EXPECT_EQ(ihdr.height, 44u);
    EXPECT_EQ(ihdr.bit_depth, 8);
    EXPECT_EQ(ihdr.colour_type, c.colour_type);
    EXPECT_EQ(ihdr.interlace, 0);
    EXPECT_EQ(has_chunk(png, "tRNS"), c.colour_type == kIndexed);

    const auto image = icon_for(c.brand, c.mode);
    // These three are fatal because pixel() does no bounds check: the probe at (34, 34) starts at
    // byte 6120 of the expected 7744.
    ASSERT_EQ(image.width, 44u);
    ASSERT_EQ(image.height, 44u);
    ASSERT_EQ(image.pixels.size(), 44u * 44u * 4u);
    const bool halvorine = c.brand == TrayBrand::Halvorine;
    // The two brands draw different glyphs, so each has its own probe point.
    EXPECT_EQ(pixel(image, halvorine ? 21 : 9, halvorine ? 11 : 12), c.glyph);
    EXPECT_EQ(pixel(image, 34, 34), c.badge);
    EXPECT_EQ(pixel(image, 0, 0), kClear);
  }
}

// Idle images are template shapes: only black, whatever the alpha.
TEST(TrayIcons, IdleImagesAreBlackShapes) {
  for (const auto brand : {TrayBrand::Halvorine, TrayBrand::Pellwick}) {
    const auto image = icon_for(brand, TrayMode::Idle);
    std::size_t opaque = 0;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      // The OR is zero only if red, green and blue are all zero.
      EXPECT_EQ(image.pixels[i] | image.pixels[i + 1] | image.pixels[i + 2], 0);
      opaque += image.pixels[i + 3] == 255;
    }
    EXPECT_GT(opaque, 200u);  // a glyph, not an empty image
  }
}

TEST(TrayIcons, UndecodableBytesGiveOneTransparentPixel) {
  const auto real = tray_png(TrayBrand::Halvorine, TrayMode::Recording);
  const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  // Half of a real image still has its signature, so unlike the garbage it starts out as a PNG and
  // then breaks off.
  const std::vector<std::uint8_t> truncated(real.begin(), real.begin() + real.size() / 2);
  for (const auto& bytes : {std::span<const std::uint8_t>(), std::span<const std::uint8_t>(garbage),
                            std::span<const std::uint8_t>(truncated)}) {
    const auto image = icon_or_blank(bytes);
    EXPECT_EQ(image.width, 1u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  }
}

TEST(WindowIcon, IsRaw32x32RgbaWithAWhiteChevronOnPurple) {
  const auto raw = window_icon_rgba();
  ASSERT_EQ(raw.size(), 4096u);
  const shell::RgbaImage image{32, 32, {raw.begin(), raw.end()}};
  EXPECT_EQ(pixel(image, 0, 0).a, 0);                 // rounded corner
  EXPECT_EQ(pixel(image, 16, 12), kWhite);            // the chevron's apex
  // The exact shade is left open: an opaque colour with green as its lowest channel passes.
  const Rgba fill = pixel(image, 16, 26);             // below the chevron
  EXPECT_EQ(fill.a, 255);
  EXPECT_GT(fill.b, fill.g);
  EXPECT_GT(fill.r, fill.g);
}

}  // namespace
}  // namespace halvorine
