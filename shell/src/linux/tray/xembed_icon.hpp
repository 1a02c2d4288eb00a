#pragma once
// The fallback while no StatusNotifierWatcher is on the bus: an XEmbed status icon, shown in
// the system tray of X11 panels that predate StatusNotifierItem.

#include <functional>
#include <memory>
#include <string>

#include <gdk/gdk.h>

#include "../gobject.hpp"
#include "shell/tray.hpp"

namespace shell::gtk::tray {

class XEmbedIcon {
 public:
  struct Events {
    std::function<void(const PointerEvent&)> pointer;
    std::function<void()> open_menu;  // right click, or the keyboard's menu key
  };

  // Null unless GTK runs on an X11 display. Starts hidden.
  static std::unique_ptr<XEmbedIcon> create_on_x11(Events events);

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  XEmbedIcon(Key, Events events);
  ~XEmbedIcon();

  void set_image(const RgbaImage& image);
  void set_tooltip(const std::string& text);
  void set_visible(bool visible);
  // Whether an X11 system tray shows it now.
  bool embedded() const;

  // For the GTK callbacks.
  const Events& events() const { return events_; }
  void button(GdkEventType type, guint gdk_button);

 private:
  Events events_;
  bool ending_multi_click_ = false;  // the next release ends a double or triple click
  GObjectPtr<GObject> icon_;
  Scoped press_, release_, popup_;
};

}  // namespace shell::gtk::tray
