#pragma once
// What the tray shows for each brand and mode, and how the page's texts select them.

#include <string>
#include <string_view>

namespace halvorine {

enum class TrayMode { Idle = 0, Connecting = 1, Recording = 2, NeedsAttention = 3 };
enum class TrayBrand { Halvorine, Pellwick };

struct TrayModeInfo {
  TrayMode mode;
  std::string_view status;  // what the page sends; Idle also stands for every unknown text
  std::string_view status_line;
  std::string_view tooltip_label;
  bool template_image;
};

struct TrayBrandInfo {
  TrayBrand brand;
  std::string_view product;  // what the page sends; Halvorine also stands for every unknown text
  std::string_view text;
  // The brand's template glyph as a symbolic icon in the bundle's icon theme.
  std::string_view symbolic_icon;
};

const TrayModeInfo& info(TrayMode mode);
const TrayBrandInfo& info(TrayBrand brand);

// Byte for byte and case-sensitive; a text that names nothing selects the default.
TrayMode tray_mode_from(std::string_view status);
TrayBrand tray_brand_from(std::string_view product);

// The themed icon a host may draw for a brand and mode: the brand's symbolic icon for the
// template glyph, nothing (the image only) for the coloured modes.
std::string_view tray_icon_name(TrayBrand brand, TrayMode mode);

// "<brand text> — <tooltip label>", e.g. "Halvorine — idle".
std::string tray_tooltip(TrayBrand brand, TrayMode mode);

// What a desktop notification says when recording starts where no tray shows the icon.
struct TrayNotice {
  std::string summary;
  std::string body;
};
TrayNotice recording_notice(TrayBrand brand);

}  // namespace halvorine
