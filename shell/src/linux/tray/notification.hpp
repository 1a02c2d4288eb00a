#pragma once
// A desktop notification (org.freedesktop.Notifications), for what a tray icon would have
// shown on a desktop that shows no tray icons.

#include <string>

#include <gio/gio.h>

namespace shell::gtk::tray {

// Best effort: sent without waiting, and a desktop without a notification server shows nothing.
void send_notification(GDBusConnection* bus, const std::string& summary, const std::string& body);

}  // namespace shell::gtk::tray
