#pragma once
// What a platform reports about its windows, monitors and standard directories, in plain
// values. Sizes and positions are physical pixels: the platform multiplies out its own scale,
// and reports that scale beside them so a page can go back to logical units.

#include <cstdint>
#include <string>

namespace shell::platform {

struct PhysicalSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

struct PhysicalPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

struct Monitor {
  std::string name;  // the connector or model; empty when the platform knows none
  PhysicalPosition position;
  PhysicalSize size;
  // The part not taken by panels and docks.
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale_factor = 1;
};

// A window's states, read together at one moment.
struct WindowState {
  bool always_on_top = false;
  bool closable = true;
  bool decorated = true;
  bool enabled = true;
  bool focused = false;
  bool fullscreen = false;
  bool maximizable = true;
  bool maximized = false;
  bool minimizable = true;
  bool minimized = false;
  bool resizable = true;
  bool visible = false;
};

enum class Theme { light, dark };

// The per-user directories a platform knows by its own rules (XDG on Linux).
enum class StandardDir {
  home, config, data, cache, state, runtime, temp, font,
  desktop, document, download, music, picture, video, public_share, templates,
};

}  // namespace shell::platform
