/*
 * Sends one fire-and-forget Notify call on the given bus; the program name is passed as both the
 * app icon and the desktop-entry hint.
 */
#include "notification.hpp"

namespace shell::gtk::tray {

void send_notification(GDBusConnection* bus, const std::string& summary, const std::string& body) {
  const char* app_name = g_get_application_name();
  const char* entry = g_get_prgname();  // the desktop entry's id: shells show its name and icon
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  if (entry) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));  // normal
  // The 0 means no earlier notification is replaced, the empty array offers no actions, and -1
  // leaves the timeout to the server. With a null callback, the reply and any error are dropped.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susss@as@a{sv}i)", app_name ? app_name : "", 0u, entry ? entry : "",
                                       summary.c_str(), body.c_str(), g_variant_new_strv(nullptr, 0),
                                       g_variant_builder_end(&hints), -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace shell::gtk::tray
