#pragma once
// The tray's images, carried in the executable as PNG files and decoded when shown.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "shell/installation.hpp"
#include "shell/tray.hpp"
#include "tray/tray_model.hpp"

namespace halvorine {

// The PNG file of a brand and mode, as carried in the executable.
std::span<const std::uint8_t> tray_png(TrayBrand brand, TrayMode mode);

// 8-bit RGBA, not premultiplied; nothing when the bytes are not a PNG that can be decoded.
std::optional<shell::RgbaImage> decode_png(std::span<const std::uint8_t> png);

// The image of a brand and mode, decoded; a 1x1 fully transparent image when decoding
// fails. Never fails.
shell::RgbaImage icon_for(TrayBrand brand, TrayMode mode);
shell::RgbaImage icon_or_blank(std::span<const std::uint8_t> png);

// The icon theme directory holding the symbolic glyphs (hicolor/scalable/status/...):
// share/icons of the bundle, or, run from a build tree, the copy the build keeps there.
std::string tray_icon_theme(const shell::Installation& installation);

}  // namespace halvorine
