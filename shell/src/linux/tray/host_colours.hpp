#pragma once
// The tray host's own hint of its text colour: the foreground of _NET_SYSTEM_TRAY_COLORS,
// which X11 system trays (the Xfce and MATE panels among them) publish on the window that
// owns the tray selection. Panels that host StatusNotifierItems usually run that tray too,
// so it is the panel's colour even for an item drawn from its pixmap.

#include <functional>
#include <memory>
#include <optional>

#include "pixels.hpp"

namespace shell::gtk::tray {

class HostColours {
 public:
  // Follows the tray owner and its property on the main thread; `changed` runs from the event
  // loop whenever foreground() changes. Never answers anything off X11.
  explicit HostColours(std::function<void()> changed);
  ~HostColours();
  HostColours(const HostColours&) = delete;
  HostColours& operator=(const HostColours&) = delete;

  std::optional<Rgb> foreground() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace shell::gtk::tray
