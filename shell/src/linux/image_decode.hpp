#pragma once
// Encoded images (PNG, JPEG, ICO, BMP, ... whatever GdkPixbuf's loaders read) as RGBA pixels.

#include <cstdint>
#include <filesystem>
#include <span>

#include "shell/image.hpp"
#include "shell/ipc.hpp"

namespace shell::gtk {

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes);
Result<RgbaImage> read_image(const std::filesystem::path& path);

}  // namespace shell::gtk
