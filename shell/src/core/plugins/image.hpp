#pragma once
// An image a page holds by handle: plain RGBA pixels, for menu items and tray icons.

#include <optional>

#include "shell/image.hpp"
#include "shell/resources.hpp"

namespace shell::plugins {

class Image final : public Resource {
 public:
  explicit Image(RgbaImage pixels) : pixels(std::move(pixels)) {}
  std::string_view kind() const override { return "image"; }
  const RgbaImage pixels;
};

// The pixels of the page's image `rid`; none (an empty image) for no rid.
Result<RgbaImage> image_of(const Resources& page, std::optional<Rid> rid);

}  // namespace shell::plugins
