/*
 * Turns the page's texts into enum values by scanning two constant tables, and enum values into
 * what the tray shows by indexing the same tables. A text that matches no row falls back to Idle
 * or Halvorine, so callers have no error to handle. Nothing here changes at run time, so the
 * lookups need no lock.
 */
#include "tray/tray_model.hpp"

#include <array>

namespace halvorine {

namespace {
// A new mode needs a row at the index of its enum value and a larger array size: info() indexes
// without a bounds check, and the check below covers only rows that exist.
constexpr std::array<TrayModeInfo, 4> kModes{{
    {TrayMode::Idle, "idle", "Not recording", "idle", true},
    {TrayMode::Connecting, "connecting", "Connecting…", "connecting…", false},
    {TrayMode::Recording, "recording", "Recording", "recording", false},
    {TrayMode::NeedsAttention, "error", "Needs attention", "needs attention", false},
}};

constexpr std::array<TrayBrandInfo, 2> kBrands{{
    {TrayBrand::Halvorine, "halvorine", "Halvorine", "halvorine-tray-idle-symbolic"},
    {TrayBrand::Pellwick, "pellwick", "Pellwick", "pellwick-tray-idle-symbolic"},
}};

// info() finds a row by its enum value.
static_assert([] {
  for (std::size_t i = 0; i < kModes.size(); ++i)
    if (static_cast<std::size_t>(kModes[i].mode) != i) return false;
  for (std::size_t i = 0; i < kBrands.size(); ++i)
    if (static_cast<std::size_t>(kBrands[i].brand) != i) return false;
  return true;
}());

constexpr std::string_view kTooltipDash = " \u2014 ";
}  // namespace

const TrayModeInfo& info(TrayMode mode) { return kModes[static_cast<std::size_t>(mode)]; }

const TrayBrandInfo& info(TrayBrand brand) { return kBrands[static_cast<std::size_t>(brand)]; }

TrayMode tray_mode_from(std::string_view status) {
  for (const auto& row : kModes)
    if (row.status == status) return row.mode;
  return TrayMode::Idle;
}

TrayBrand tray_brand_from(std::string_view product) {
  for (const auto& row : kBrands)
    if (row.product == product) return row.brand;
  return TrayBrand::Halvorine;
}

// Only the Idle row is a template, so Halvorine gives "halvorine-tray-idle-symbolic" for Idle and
// an empty name for Recording.
std::string_view tray_icon_name(TrayBrand brand, TrayMode mode) {
  return info(mode).template_image ? info(brand).symbolic_icon : std::string_view();
}

TrayNotice recording_notice(TrayBrand brand) {
  return {std::string(info(brand).text) + " is recording what this computer plays",
          "This desktop shows no tray icon for it. On GNOME, the AppIndicator extension shows one in the top bar."};
}

std::string tray_tooltip(TrayBrand brand, TrayMode mode) {
  std::string out(info(brand).text);
  out += kTooltipDash;
  out += info(mode).tooltip_label;
  return out;
}

}  // namespace halvorine
