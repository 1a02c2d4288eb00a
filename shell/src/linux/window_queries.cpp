// What a window shows now, read from GTK and GDK and scaled to physical pixels. Before the
// window is realised it has no GDK window: sizes fall back to what GTK was asked for and
// positions read as the origin.
#include "display.hpp"
#include "webview_host.hpp"

namespace shell::gtk {

namespace {

// Widened before the multiplication, so a product too large for int is kept whole.
std::int64_t scaled(int v, int scale) { return std::int64_t(v) * scale; }

// A closed window and one not yet realised both have no GDK window, and so read as having none of
// the flags.
bool has_state(GtkWidget* window, GdkWindowState flag) {
  GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
  return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

}  // namespace

std::string WebViewHost::title() const {
  const char* t = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
  return t ? t : "";
}

double WebViewHost::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }

// Once on_destroy has cleared window_, only the two fields named in the early return are set here;
// the others keep the defaults of WindowState.
WindowState WebViewHost::state() const {
  if (!window_) return {.closable = false, .visible = false};
  auto* w = GTK_WINDOW(window_);
  const bool resizable = gtk_window_get_resizable(w);
  // GTK still counts an iconified window as visible, so visible also requires that the iconified
  // flag is not set.
  return {
      .always_on_top = has_state(window_, GDK_WINDOW_STATE_ABOVE),
      .closable = bool(gtk_window_get_deletable(w)),
      .decorated = bool(gtk_window_get_decorated(w)),
      .enabled = bool(gtk_widget_get_sensitive(window_)),
      .focused = bool(gtk_window_is_active(w)),
      .fullscreen = has_state(window_, GDK_WINDOW_STATE_FULLSCREEN),
      // GTK offers maximising exactly to resizable windows, and minimising to every one.
      .maximizable = resizable,
      .maximized = bool(gtk_window_is_maximized(w)),
      .minimizable = true,
      .minimized = has_state(window_, GDK_WINDOW_STATE_ICONIFIED),
      .resizable = resizable,
      .visible = gtk_widget_get_visible(window_) && !has_state(window_, GDK_WINDOW_STATE_ICONIFIED),
  };
}

Theme WebViewHost::theme() const {
  // A closed window has no settings of its own to ask, so the default screen's are read instead.
  GtkSettings* settings = window_ ? gtk_widget_get_settings(window_) : gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // g_object_get hands out a copy of the string; this owner frees it on return, and name stays
  // valid until then.
  const GCharPtr theme_name(name);
  // A dark variant is named "<theme>-dark" or chosen as "<theme>:dark" (GTK_THEME).
  const bool dark_name = name && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, ":dark"));
  // The environment variable overrides the theme GTK uses, so it is looked at besides the
  // settings: Adwaita:dark counts as dark whatever the theme name property says.
  const char* forced = g_getenv("GTK_THEME");
  const bool dark_forced = forced && g_str_has_suffix(forced, ":dark");
  return prefer_dark || dark_name || dark_forced ? Theme::dark : Theme::light;
}

PhysicalSize WebViewHost::inner_size() const {
  if (!window_) return {};
  int w = 0, h = 0;
  // GtkWindow can answer before it is realised, which is why outer_size can fall back on this
  // method. The result is in logical pixels: 800 by 600 at scale 2 becomes 1600 by 1200.
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  const int scale = gtk_widget_get_scale_factor(window_);
  return {scaled(w, scale), scaled(h, scale)};
}

PhysicalSize WebViewHost::outer_size() const {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  // Without a GDK window there is no frame to measure; for a closed window inner_size then returns
  // an empty size.
  if (!gdk) return inner_size();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const int scale = gtk_widget_get_scale_factor(window_);
  return {scaled(frame.width, scale), scaled(frame.height, scale)};
}

Result<PhysicalPosition> WebViewHost::inner_position() const {
  // Asked before the window is looked at, so where positions cannot be known the caller gets the
  // reason, even for a window that is closed or unrealised, and not a misleading origin.
  if (auto why = positions_unknown("a window's position")) return std::unexpected(*why);
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gdk) return PhysicalPosition{};
  int x = 0, y = 0;
  // The corner of the GDK window itself in root coordinates; outer_position takes the corner of
  // the frame around it.
  gdk_window_get_origin(gdk, &x, &y);
  const int scale = gtk_widget_get_scale_factor(window_);
  return PhysicalPosition{scaled(x, scale), scaled(y, scale)};
}

Result<PhysicalPosition> WebViewHost::outer_position() const {
  if (auto why = positions_unknown("a window's position")) return std::unexpected(*why);
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gdk) return PhysicalPosition{};
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const int scale = gtk_widget_get_scale_factor(window_);
  return PhysicalPosition{scaled(frame.x, scale), scaled(frame.y, scale)};
}

std::optional<Monitor> WebViewHost::current_monitor() const {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gdk) return std::nullopt;
  // When the window spans several monitors, GDK picks the one that holds the largest part of it.
  return monitor_info(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
}

PhysicalPosition WebViewHost::webview_position() const {
  if (!window_) return {};
  GtkAllocation a{};
  // The allocation is relative to the window, not to the screen. A menu bar 30 high above the view
  // adds 60 to y at scale 2.
  gtk_widget_get_allocation(GTK_WIDGET(view_.get()), &a);
  const int scale = gtk_widget_get_scale_factor(window_);
  return {scaled(a.x, scale), scaled(a.y, scale)};
}

PhysicalSize WebViewHost::webview_size() const {
  if (!window_) return {};
  GtkAllocation a{};
  gtk_widget_get_allocation(GTK_WIDGET(view_.get()), &a);
  const int scale = gtk_widget_get_scale_factor(window_);
  return {scaled(a.width, scale), scaled(a.height, scale)};
}

void WebViewHost::toggle_maximize() {
  if (!window_) return;
  auto* w = GTK_WINDOW(window_);
  // Both calls only ask the window manager, and the state read here follows once it has acted, so
  // two toggles in quick succession may see the same state.
  if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
  else gtk_window_maximize(w);
}

void WebViewHost::toggle_devtools() {
  // Needs no check of window_: the view is kept alive by this object's own reference, even after
  // the window is gone.
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_.get());
  // The inspector has a view of its own exactly while it is open.
  if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
  else webkit_web_inspector_show(inspector);
}

}  // namespace shell::gtk
