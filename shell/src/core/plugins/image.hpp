#pragma once
// An image a page holds by handle: plain RGBA pixels, for menu items and tray icons.

#include <optional>

#include "shell/image.hpp"
#include "shell/resources.hpp"
#include "shell/values.hpp"

namespace shell::plugins {

class Image final : public Resource {
 public:
  static constexpr std::string_view handle_kind = "image";
  explicit Image(RgbaImage pixels) : pixels(std::move(pixels)) {}
  std::string_view kind() const override { return handle_kind; }
  const RgbaImage pixels;
};

}  // namespace shell::plugins
