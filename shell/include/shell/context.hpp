#pragma once
// The application context: plain data the application hands the shell when it builds.
// Nothing here refers to a product; names, pages and rules come in from the application.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/image.hpp"

namespace shell {

struct WindowSettings {
  std::string label = "main";
  std::string title;
  std::string start_page = "index.html";  // an asset path, or a full URL
  int width = 1200;
  int height = 800;
  int min_width = 900;
  int min_height = 600;
  bool resizable = true;
  bool decorations = true;
};

// One embedded file, stored Brotli-compressed; served decompressed on the shell's scheme.
struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view mime;  // "text/html; charset=utf-8"
  std::span<const std::uint8_t> brotli;
};

// What the access check sees of one page call.
struct CallSite {
  std::string_view command;
  std::string_view window_label;
  std::string_view url;  // the committed URL of the calling page
  bool local;            // served by the shell itself (or the development server)
};

using AccessCheck = std::function<bool(const CallSite&)>;

struct Context {
  std::string name;        // product name
  std::string identifier;  // reverse-DNS id; names the data directory
  std::string version;
  std::vector<WindowSettings> windows;
  std::vector<Asset> assets;
  // Set in development builds: pages load from here, and pages of this origin count as local.
  std::optional<std::string> dev_server_url;
  bool devtools = false;
  RgbaImage default_window_icon;  // for every window; none when empty
  AccessCheck access;  // empty: every call is refused
};

// The URI scheme the shell serves its assets on, and the host it uses.
inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetOrigin = "app://localhost";

}  // namespace shell
