#include "appearance.hpp"
#include "pixels.hpp"

#include <gtest/gtest.h>

namespace shell::gtk::tray {
namespace {

TEST(TrayPixels, Argb32IsAlphaRedGreenBlueInThatByteOrder) {
  // Every channel differs, so a swapped or byte-reversed order shows.
  const RgbaImage image{2, 1, {0x11, 0x22, 0x33, 0x44, 0xA0, 0xB0, 0xC0, 0xD0}};
  EXPECT_EQ(to_argb32_network_order(image),
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0xD0, 0xA0, 0xB0, 0xC0}));
}

TEST(TrayPixels, TemplateImagesTakeTheForegroundAndKeepTheirAlpha) {
  const RgbaImage glyph{3, 1, {0, 0, 0, 255, 0, 0, 0, 128, 0, 0, 0, 0}};
  const std::pair<Appearance, std::vector<std::uint8_t>> cases[] = {
      {Appearance::dark, {255, 255, 255, 255, 255, 255, 255, 128, 255, 255, 255, 0}},
      {Appearance::light, {0, 0, 0, 255, 0, 0, 0, 128, 0, 0, 0, 0}},
  };
  for (const auto& [appearance, pixels] : cases) {
    const RgbaImage out = tinted(glyph, foreground_for(appearance));
    EXPECT_EQ(out.width, 3u);
    EXPECT_EQ(out.pixels, pixels);
  }
}

TEST(TrayAppearance, PortalThenHostHintThenWhite) {
  EXPECT_EQ(appearance_from_portal(0), Appearance::dark);  // no preference: dark panels are the rule
  EXPECT_EQ(appearance_from_portal(1), Appearance::dark);
  EXPECT_EQ(appearance_from_portal(2), Appearance::light);
  EXPECT_EQ(appearance_from_portal(3), std::nullopt);

  constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kHostGrey{0x2e, 0x34, 0x36};
  const struct {
    std::optional<Appearance> portal;
    std::optional<Rgb> host;
    Rgb colour;
  } cases[] = {
      {Appearance::light, kWhite, kBlack},     // the portal first, over the host's hint
      {Appearance::dark, kHostGrey, kWhite},
      {std::nullopt, kHostGrey, kHostGrey},    // no portal: the host's own text colour
      {std::nullopt, std::nullopt, kWhite},    // neither: white, for the usual dark panel
  };
  for (const auto& c : cases) EXPECT_EQ(template_colour(c.portal, c.host), c.colour);
}

}  // namespace
}  // namespace shell::gtk::tray
