#pragma once
// What the application can learn of its windows, the desktop's monitors and the standard
// directories, in plain values; and an open window as command bodies reach it (App::window).
// Sizes and positions are physical pixels: the platform multiplies out its own scale, and
// reports that scale beside them so a page can go back to logical units.

#include <cstdint>
#include <optional>
#include <string>

#include "shell/ipc.hpp"

namespace shell {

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

// An open window: what it shows now, and the two changes a page may ask for. Main thread
// only, while the window is open.
class WindowView {
 public:
  virtual ~WindowView() = default;
  // A position is an error where the platform cannot know it (Wayland tells no client where
  // its windows are).
  virtual std::string title() const = 0;
  virtual double scale_factor() const = 0;
  virtual WindowState state() const = 0;
  virtual Theme theme() const = 0;
  virtual PhysicalSize inner_size() const = 0;  // the content area
  virtual PhysicalSize outer_size() const = 0;  // with the frame the desktop draws
  virtual Result<PhysicalPosition> inner_position() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  // The monitor showing most of the window; none before it is shown.
  virtual std::optional<Monitor> current_monitor() const = 0;
  // The webview's place inside the window.
  virtual PhysicalPosition webview_position() const = 0;
  virtual PhysicalSize webview_size() const = 0;
  virtual void toggle_maximize() = 0;
  // Opens the web inspector, or closes it when open; only called where the context allows it.
  virtual void toggle_devtools() = 0;
};

}  // namespace shell
