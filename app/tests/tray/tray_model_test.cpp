/*
 * Checks the lookups behind the tray: a status text picks a mode, a product text picks a brand,
 * and mode and brand together give the icon name and the tooltip. Each test compares literal
 * inputs with literal outputs and shares no state with the others. Texts that match nothing must
 * fall back, to Idle for a status and to Halvorine for a product.
 */
#include "tray/tray_model.hpp"

#include <gtest/gtest.h>

namespace halvorine {
namespace {

struct StatusCase {
  std::string_view status;
  TrayMode mode;
  std::string_view status_line;
  std::string_view label;
  bool template_image;
};

// Only the exact lower-case texts select a mode; everything else shows Idle.
TEST(TrayModel, StatusTextsSelectModesByteForByte) {
  // The last row gives its length explicitly so that the embedded null and the x after it survive.
  // A comparison that stopped at the null would see "error" and pick NeedsAttention.
  const StatusCase cases[] = {
      {"connecting", TrayMode::Connecting, "Connecting\u2026", "connecting\u2026", false},
      {"recording", TrayMode::Recording, "Recording", "recording", false},
      {"error", TrayMode::NeedsAttention, "Needs attention", "needs attention", false},
      {"idle", TrayMode::Idle, "Not recording", "idle", true},
      {"Recording", TrayMode::Idle, "Not recording", "idle", true},
      {"attention", TrayMode::Idle, "Not recording", "idle", true},
      {"", TrayMode::Idle, "Not recording", "idle", true},
      {"recording ", TrayMode::Idle, "Not recording", "idle", true},
      {std::string_view("error\0x", 7), TrayMode::Idle, "Not recording", "idle", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status));
    const TrayMode mode = tray_mode_from(c.status);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(info(mode).status_line, c.status_line);
    EXPECT_EQ(info(mode).tooltip_label, c.label);
    EXPECT_EQ(info(mode).template_image, c.template_image);
  }
}

TEST(TrayModel, OnlyPellwickSelectsTheSecondBrand) {
  // A capital letter or a trailing newline is enough to miss the match, so both give the default
  // brand.
  const std::pair<std::string_view, TrayBrand> cases[] = {
      {"pellwick", TrayBrand::Pellwick}, {"Pellwick", TrayBrand::Halvorine}, {"halvorine", TrayBrand::Halvorine},
      {"", TrayBrand::Halvorine},        {"pellwick\n", TrayBrand::Halvorine},
  };
  for (const auto& [product, brand] : cases) EXPECT_EQ(tray_brand_from(product), brand) << product;
}

// Hosts that draw themed icons get each brand's own symbolic glyph for the template image only:
// a name left over from Idle would cover a coloured state's pixmap.
TEST(TrayModel, OnlyTheTemplateGlyphIsPublishedByName) {
  // An empty name means that no themed icon is published and the pixmap is what shows.
  const struct {
    TrayBrand brand;
    TrayMode mode;
    std::string_view name;
  } cases[] = {
      {TrayBrand::Halvorine, TrayMode::Idle, "halvorine-tray-idle-symbolic"},
      {TrayBrand::Pellwick, TrayMode::Idle, "pellwick-tray-idle-symbolic"},
      {TrayBrand::Halvorine, TrayMode::Connecting, ""},
      {TrayBrand::Pellwick, TrayMode::Recording, ""},
      {TrayBrand::Halvorine, TrayMode::NeedsAttention, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_icon_name(c.brand, c.mode), c.name) << c.name;
}

TEST(TrayModel, TooltipsAreBrandEmDashLabel) {
  // U+2014 is E2 80 94 in UTF-8; the ellipsis U+2026 is E2 80 A6.
  EXPECT_EQ(tray_tooltip(TrayBrand::Halvorine, TrayMode::Idle), "Halvorine \xE2\x80\x94 idle");
  // A hex escape takes in every hex digit that follows it, so the space after \x94 is also what
  // ends the escape before the label.
  EXPECT_EQ(tray_tooltip(TrayBrand::Pellwick, TrayMode::Connecting), "Pellwick \xE2\x80\x94 connecting\xE2\x80\xA6");
  EXPECT_EQ(tray_tooltip(TrayBrand::Pellwick, TrayMode::Recording), "Pellwick \xE2\x80\x94 recording");
  EXPECT_EQ(tray_tooltip(TrayBrand::Halvorine, TrayMode::NeedsAttention), "Halvorine \xE2\x80\x94 needs attention");
  // The status line is capitalised while the tooltip label is not, so the two texts are stored
  // separately and both need the ellipsis.
  EXPECT_EQ(info(TrayMode::Connecting).status_line, "Connecting\xE2\x80\xA6");
}

}  // namespace
}  // namespace halvorine
