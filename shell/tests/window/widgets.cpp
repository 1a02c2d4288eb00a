/*
 * Searches a widget and its descendants depth first for a webview, stopping at the first; null
 * when there is none.
 */
#include "widgets.hpp"

namespace shell_test {

WebKitWebView* web_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = web_view_in(GTK_WIDGET(c->data));
  // Frees the list, not the widgets.
  g_list_free(children);
  return found;
}

}  // namespace shell_test
