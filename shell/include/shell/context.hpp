#pragma once
// The application context: plain data the application hands the shell when it builds.
// Nothing here refers to a product; names, pages and rules come in from the application.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/grants.hpp"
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
  // Keep one running instance per user: a second launch brings the first one's window forward
  // and ends with status 0 before it opens anything.
  bool single_instance = false;
  // Which page, in which window, may call which command; checked before every call. The
  // default, empty table refuses everything.
  grants::Table grants;
  // Pages that may call this command may also record the microphone and list input devices
  // with their labels; every other media or device request is denied. Empty: no page may.
  std::string microphone_follows;
};

// The URI scheme the shell serves its assets on, and the host it uses.
inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetOrigin = "app://localhost";

}  // namespace shell
