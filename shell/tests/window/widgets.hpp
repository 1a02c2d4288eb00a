#pragma once
// Finding the shell's webview among GTK widgets, at whatever depth (a menu bar may sit above it).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell_test {

WebKitWebView* web_view_in(GtkWidget* widget);

}  // namespace shell_test
