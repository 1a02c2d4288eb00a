#pragma once
// Tokens that let the desktop give the focus to a window: an xdg-activation token on Wayland,
// a startup-notification id on X11 (whose "_TIME<n>" suffix carries the time of the click).
// Compositors with focus-stealing prevention (mutter, KWin) focus a window only when its
// request carries one that the user's action made; without one they only flag the window.
//
// A token reaches the window through GDK: it keeps one per display and spends it on the
// next focus request, so offer a token right before presenting.

#include <cstdint>
#include <string>
#include <string_view>

#include <glib.h>

namespace shell::gtk {

// What a launcher hands the program it starts, read before the toolkit initialises: GTK 3
// unsets DESKTOP_STARTUP_ID during its initialisation.
struct LaunchTokens {
  std::string activation_token;  // XDG_ACTIVATION_TOKEN (KDE's launchers set it)
  std::string startup_id;        // DESKTOP_STARTUP_ID (GNOME 43 sets only this one, also on Wayland)

  static LaunchTokens from_environment();
  // As org.freedesktop.Application's platform_data carries them; a new floating a{sv}.
  GVariant* platform_data() const;
  // What an Activate call's platform_data carries.
  static LaunchTokens from_platform_data(GVariant* platform_data);
  // The one this display spends: on Wayland the activation token, else the startup id (which
  // mutter makes an activation token too); on X11 the startup id.
  std::string for_display() const;
};

// Hands a token to the display for the next focus request; an empty one changes nothing.
void offer_activation_token(std::string_view token);
// Where only the time of the user's click is known (X11 menus): a startup id carrying it.
void offer_event_time(std::uint32_t timestamp);

}  // namespace shell::gtk
