// The shell's web-process extension: WebKit loads it into every web process of the shell's
// context and calls the entry point below once, with the UI process's initialisation data.
#include <webkit2/webkit-web-extension.h>

#include "frame_media.hpp"
#include "protocol.hpp"

namespace {

bool told_to_guard_media(const GVariant* data) {
  auto* dict = const_cast<GVariant*>(data);
  gboolean on = TRUE;
  if (dict && g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT))
    g_variant_lookup(dict, shell::web_extension::kGuardMedia, "b", &on);
  return on;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer reading_world) {
  try {
    shell::web_extension::guard_frame(world, page, frame, static_cast<WebKitScriptWorld*>(reading_world));
  } catch (...) {
    // Nothing may unwind into the engine (only an allocation can throw here).
  }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
  if (!told_to_guard_media(data)) return;
  // The world origins are read in lives as long as the process, as the handler does.
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        G_CALLBACK(on_window_object_cleared), webkit_script_world_new_with_name("shell-frame-guard"),
                        [](gpointer world, GClosure*) { g_object_unref(world); }, GConnectFlags{});
}
