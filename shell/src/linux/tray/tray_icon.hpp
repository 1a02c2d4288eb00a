#pragma once
// The tray icon on Linux: a StatusNotifierItem with a dbusmenu menu while a watcher hosts it,
// an XEmbed status icon on X11 while none does. GtkNative::create_tray_icon makes it.

#include <memory>

#include "shell/tray.hpp"

namespace shell::gtk::tray {

// An error for a malformed image or an id already shown in this process. The core has checked
// the id and the menu's item ids (core/menu_rules.hpp).
Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec);

}  // namespace shell::gtk::tray
