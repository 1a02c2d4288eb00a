/*
 * Moves desktop launch tokens between the environment, a GVariant dictionary and GDK. Packing and
 * unpacking share one key table, so the two directions cannot drift apart. The functions that hand
 * a token or an event time to GDK use the default display and do nothing when there is none.
 */
#include "activation.hpp"

#include <cstdlib>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace shell::gtk {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct Key {
  const char* name;
  std::string LaunchTokens::* field;
};
// GApplication's keys, so a launch of any GLib program's kind finds the same answer.
constexpr Key kKeys[] = {
    {"activation-token", &LaunchTokens::activation_token},
    {"desktop-startup-id", &LaunchTokens::startup_id},
};

bool on_wayland(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

}  // namespace

LaunchTokens LaunchTokens::from_environment() {
  return LaunchTokens{env("XDG_ACTIVATION_TOKEN"), env("DESKTOP_STARTUP_ID")};
}

// Empty tokens are left out, so two empty ones give an empty dictionary. The result is a floating
// reference, which the receiver has to sink.
GVariant* LaunchTokens::platform_data() const {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  for (const auto& key : kKeys)
    if (const auto& value = this->*key.field; !value.empty())
      g_variant_builder_add(&data, "{sv}", key.name, g_variant_new_string(value.c_str()));
  return g_variant_builder_end(&data);
}

// Null or a value of another type yields empty tokens, as does a missing key or one that does not
// hold a string.
LaunchTokens LaunchTokens::from_platform_data(GVariant* platform_data) {
  LaunchTokens tokens;
  if (!platform_data || !g_variant_is_of_type(platform_data, G_VARIANT_TYPE_VARDICT)) return tokens;
  for (const auto& key : kKeys) {
    const gchar* value = nullptr;
    // "&s" borrows the text from the dictionary, and the assignment copies it.
    if (g_variant_lookup(platform_data, key.name, "&s", &value) && value) tokens.*key.field = value;
  }
  return tokens;
}

// On Wayland a non-empty activation token wins; otherwise the startup id is returned, even if
// empty.
std::string LaunchTokens::for_display() const {
  if (on_wayland(gdk_display_get_default()) && !activation_token.empty()) return activation_token;
  return startup_id;
}

void offer_activation_token(std::string_view token) {
  GdkDisplay* display = gdk_display_get_default();
  if (token.empty() || !display) return;
  const std::string id(token);
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, id.c_str());
#endif
#ifdef GDK_WINDOWING_X11
  // Also takes the click's time from the id's "_TIME" suffix for the next focus request.
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id.c_str());
#endif
}

// A timestamp of 4200 becomes "_TIME4200". Zero is GDK's "current time" and says nothing about a
// real event, so it is ignored.
void offer_event_time(std::uint32_t timestamp) {
  GdkDisplay* display = gdk_display_get_default();
  if (timestamp == 0 || !display || on_wayland(display)) return;
  // GTK's own form of an id that carries nothing but the time of the user's action.
  offer_activation_token("_TIME" + std::to_string(timestamp));
}

}  // namespace shell::gtk
