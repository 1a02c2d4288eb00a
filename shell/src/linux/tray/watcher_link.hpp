#pragma once
// Keeps a StatusNotifierItem registered with org.kde.StatusNotifierWatcher: registers it
// whenever a watcher appears on the bus, including after a watcher restarts.

#include <functional>
#include <string>

#include <gio/gio.h>

#include "../gobject.hpp"

namespace shell::gtk::tray {

class WatcherLink {
 public:
  // `hosted` runs from the event loop: true once a watcher accepted the item, false when
  // no watcher is on the bus or it refused the item.
  WatcherLink(GDBusConnection* bus, std::string item_path, std::function<void(bool hosted)> hosted);
  ~WatcherLink();
  WatcherLink(const WatcherLink&) = delete;
  WatcherLink& operator=(const WatcherLink&) = delete;

  // For the GLib callbacks.
  void appeared(const char* owner);
  void vanished();
  void answered(bool accepted);

 private:
  GObjectPtr<GDBusConnection> bus_;
  std::string item_path_;
  std::function<void(bool)> hosted_;
  GObjectPtr<GCancellable> pending_;
  Scoped watch_;
};

}  // namespace shell::gtk::tray
