#pragma once
// Downloads a page starts (a download link, an attachment response) are saved only where the
// user chooses in the platform's save dialog (GtkFileChooserNative: the portal's dialog in
// sandboxed or Wayland sessions), offered under the name the response suggests in the user's
// Download directory. Until the user has chosen, WebKit holds the download and writes nothing;
// cancelling, or a dialog that cannot be shown, cancels it. A window shows one such dialog at a
// time: a download its page starts while the dialog is open is cancelled unasked.

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Asks about every download of the context's webviews.
void ask_where_to_save_downloads(WebKitWebContext* context);

}  // namespace shell::gtk
