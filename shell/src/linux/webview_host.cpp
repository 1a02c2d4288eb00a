#include "webview_host.hpp"

#include <algorithm>
#include <cstdio>

#include "../core/guard.hpp"
#include "../core/navigation.hpp"
#include "bridge_scripts.hpp"
#include "compat.hpp"
#include "display.hpp"
#include "main_thread.hpp"
#include "media_request.hpp"
#ifdef SHELL_TEST_NETWORK
#include "test_network.hpp"
#endif

namespace shell::gtk {

namespace {
constexpr char kWorld[] = "shell-bridge";
constexpr char kHandler[] = "shell";

// The host of each of our views, set on the view for the engine's requests that name it.
GQuark host_key() { return g_quark_from_static_string("shell-webview-host"); }

// The window's icon, copied into a pixbuf that GTK keeps.
void set_icon(GtkWindow* window, const RgbaImage& image) {
  if (!image.well_formed()) return;
  const GBytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
  const GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                               int(image.width), int(image.height),
                                                               int(image.width) * 4));
  gtk_window_set_icon(window, pixbuf.get());
}

// WebKit keeps each call's state (and so the message text) until the call is finished;
// without a callback nothing finishes it and every message would leak.
void finish_call(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
}

// The engine's reply to one page call, and the script context its value is made in.
class ScriptReply final : public platform::Reply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(ref(context)) {}
  void send(const std::string& text) override {
    GObjectPtr<JSCValue> result(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), result.get());
  }

 private:
  Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  GObjectPtr<JSCContext> context_;
};
}  // namespace

WebViewHost::WebViewHost(const WindowSettings& settings, const Context& context, WebKitWebContext* web_context,
                         std::uint64_t webview_id, platform::WindowEvents events)
    : settings_(settings),
      webview_id_(webview_id),
      events_(std::move(events)) {
  content_.reset(webkit_user_content_manager_new());
  // Both bridge scripts go to the top frame only: iframes get neither the page API nor the
  // handler. (What frames of another origin may not do is the web process's guard's:
  // web_extension/.)
  WebKitUserScript* scripts[] = {
      webkit_user_script_new(kBridgePageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
      webkit_user_script_new_for_world(kBridgeIsolatedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr),
  };
  for (auto* script : scripts) {
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kHandler, kWorld);
  g_signal_connect(content_.get(), "script-message-with-reply-received::shell", G_CALLBACK(on_message), this);

  GObjectPtr<WebKitSettings> web_settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(web_settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(web_settings.get(), context.devtools);
  enable_media_capture(web_settings.get());
#ifdef SHELL_TEST_NETWORK
  apply_test_capture_devices(web_settings.get());
#endif
  if (software_gl_only(gdk_display_get_default()))
    webkit_settings_set_hardware_acceleration_policy(web_settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Held by our own reference too, so signals can be disconnected after the window is gone.
  view_.reset(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content_.get(), "settings", web_settings.get(), nullptr)));
  g_object_ref_sink(view_.get());
  g_object_set_qdata(G_OBJECT(view_.get()), host_key(), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_.get(), "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_.get(), "load-failed", G_CALLBACK(on_load_failed), this);
  // Before WebKit's own handler, which goes on to take the drop.
  g_signal_connect(view_.get(), "drag-data-received", G_CALLBACK(on_drag_data_received), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());
  // A screen smaller than the configured size gets a window that fits on it, title bar too.
  const WindowFit fit = fit_window({settings_.width, settings_.height}, {settings_.min_width, settings_.min_height},
                                   room_for_new_window());
  gtk_window_set_default_size(GTK_WINDOW(window_), fit.size.width, fit.size.height);
  GdkGeometry hints{};
  hints.min_width = fit.minimum.width;
  hints.min_height = fit.minimum.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), settings_.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), settings_.decorations);
  set_icon(GTK_WINDOW(window_), context.default_window_icon);
  keys_.reset(gtk_accel_group_new());
  gtk_window_add_accel_group(GTK_WINDOW(window_), keys_.get());
  column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(column_), GTK_WIDGET(view_.get()), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column_);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

WebViewHost::~WebViewHost() {
  popup_.reset();
  bar_.reset();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  g_object_set_qdata(G_OBJECT(view_.get()), host_key(), nullptr);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
}

bool WebViewHost::may_load_assets(WebKitWebView* view) {
  auto* host = view ? static_cast<WebViewHost*>(g_object_get_qdata(G_OBJECT(view), host_key())) : nullptr;
  return host && host->events_.may_load_assets && host->events_.may_load_assets();
}

void WebViewHost::load(const std::string& uri) { webkit_web_view_load_uri(view_.get(), uri.c_str()); }

void WebViewHost::present() {
  if (!window_) return;
  gtk_widget_show_all(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void WebViewHost::deliver_channels(const std::string& document, const std::string& batch) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "d", g_variant_new_string(document.c_str()));
  g_variant_builder_add(&args, "{sv}", "b", g_variant_new_string(batch.c_str()));
  // WebKitGTK 2.50 never releases a floating arguments variant it is handed, so each batch
  // would leak; holding our own reference and dropping it after the call frees it.
  const GVariantPtr arguments(g_variant_ref_sink(g_variant_builder_end(&args)));
  // Run in the bridge's own world, which checks that the batch is for the document it finds.
  static constexpr char kBody[] = "shellDeliver(d, b)";
  webkit_web_view_call_async_javascript_function(view_.get(), kBody, -1, arguments.get(), kWorld, nullptr, nullptr,
                                                 finish_call, nullptr);
}

namespace {
// The id of a chosen item, handed on from the loop (the menu's signal has returned by then).
ChosenFn later(std::weak_ptr<MenuHandler> handler) {
  return [handler](const std::string& item_id) {
    post_to_main([handler, item_id] {
      if (auto h = handler.lock(); h && *h) run_guarded("a menu choice", [&] { (*h)(item_id); });
    });
  };
}
}  // namespace

Result<void> WebViewHost::set_menu(std::optional<Menu> menu, MenuHandler chosen) {
  if (!window_) return std::unexpected(std::string("the window is closed"));
  if (bar_) {
    gtk_container_remove(GTK_CONTAINER(column_), bar_->widget());
    bar_.reset();
  }
  bar_chosen_.reset();
  if (!menu) return {};
  bar_chosen_ = std::make_shared<MenuHandler>(std::move(chosen));
  bar_ = std::make_unique<PopupMenu>(*menu, later(bar_chosen_), PopupMenu::Form::bar, keys_.get());
  gtk_box_pack_start(GTK_BOX(column_), bar_->widget(), FALSE, FALSE, 0);
  gtk_widget_show_all(bar_->widget());
  return {};
}

Result<void> WebViewHost::popup_menu(Menu menu, std::optional<MenuPoint> at, MenuHandler chosen) {
  if (!window_) return std::unexpected(std::string("the window is closed"));
  popup_chosen_ = std::make_shared<MenuHandler>(std::move(chosen));
  popup_ = std::make_unique<PopupMenu>(menu, later(popup_chosen_));
  auto* view = GTK_WIDGET(view_.get());
  MenuPoint point = at.value_or(MenuPoint{});
  if (!at) {
    // Where the pointer is over the page; the menu opens there.
    GdkDisplay* display = gtk_widget_get_display(view);
    GdkWindow* window = gtk_widget_get_window(view);
    if (display && window)
      gdk_window_get_device_position(window, gdk_seat_get_pointer(gdk_display_get_default_seat(display)), &point.x,
                                     &point.y, nullptr);
    if (!gtk_widget_get_has_window(view)) {
      GtkAllocation area;
      gtk_widget_get_allocation(view, &area);
      point.x -= area.x;
      point.y -= area.y;
    }
  }
  popup_->open_over(view, point.x, point.y);
  return {};
}

void WebViewHost::edit(std::string_view command) {
  webkit_web_view_execute_editing_command(view_.get(), std::string(command).c_str());
}

void WebViewHost::clear_browsing_data(std::function<void(Result<void>)> done) {
  using Done = std::function<void(Result<void>)>;
  auto owned = std::make_unique<Done>(std::move(done));
  webkit_website_data_manager_clear(
      webkit_web_view_get_website_data_manager(view_.get()), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* raw = nullptr;
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw);
        GErrorPtr error(raw);
        Result<void> outcome;
        if (error) outcome = std::unexpected(std::string(error->message));
        run_guarded("a browsing-data clear's completion", [&] { (*done)(outcome); });
      },
      owned.release());
}

void WebViewHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<WebViewHost*>(data);
  // The URI at commit time is the page that now owns the frame; earlier it may already name
  // a page still being loaded.
  const char* uri = webkit_web_view_get_uri(view);
  if (self->events_.committed) self->events_.committed(uri ? uri : "");
}

gboolean WebViewHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* self = static_cast<WebViewHost*>(data);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationRequest request{NavigationKind::same_window, uri ? uri : "",
                            webkit_navigation_action_is_redirect(action) != FALSE,
                            webkit_navigation_action_is_user_gesture(action) != FALSE};
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) request.kind = NavigationKind::new_window;
  // A new window is never opened here: what may leave goes to the browser instead.
  if (self->refuse_or_hand_on(request) || request.kind != NavigationKind::same_window) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* WebViewHost::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // window.open: the request reaches here rather than a new-window decision.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  static_cast<WebViewHost*>(data)->refuse_or_hand_on(
      {NavigationKind::new_window, uri ? uri : "", false, webkit_navigation_action_is_user_gesture(action) != FALSE});
  return nullptr;  // no second webview: the script's window.open returns null
}

bool WebViewHost::refuse_or_hand_on(const NavigationRequest& request) {
  const auto verdict = events_.navigate ? events_.navigate(request) : NavigationVerdict::load;
  if (verdict == NavigationVerdict::open_outside) open_outside(std::string(request.url).c_str());
  return verdict != NavigationVerdict::load;
}

void WebViewHost::open_outside(const char* uri) {
  // The desktop's default browser (through the OpenURI portal where one runs); best effort.
  GError* raw = nullptr;
  if (!gtk_show_uri_on_window(window_ ? GTK_WINDOW(window_) : nullptr, uri, gtk_get_current_event_time(), &raw)) {
    GErrorPtr error(raw);
    std::fprintf(stderr, "unable to open a link in the browser: %s\n", error ? error->message : "unknown error");
    std::fflush(stderr);
  }
}

gboolean WebViewHost::on_load_failed(WebKitWebView* view, WebKitLoadEvent, char*, GError* error, gpointer) {
  // A load the window itself stopped (a refused navigation, a download, a newer load) leaves
  // the page as it is.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
    return FALSE;
  // WebKit's own error page is built from the error text at the failing address, so on the
  // asset scheme it would be a local page. Ours is fixed text in a document of no origin.
  const std::string page(load_failed_page());
  webkit_web_view_load_html(view, page.c_str(), "about:blank");
  return TRUE;
}

void WebViewHost::on_drag_data_received(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData* data, guint, guint,
                                        gpointer self) {
  auto& events = static_cast<WebViewHost*>(self)->events_;
  if (!events.dropped) return;
  std::vector<std::string> dropped;
  GStrvPtr uris(gtk_selection_data_get_uris(data));
  if (uris)
    for (gchar** uri = uris.get(); *uri; ++uri) dropped.emplace_back(*uri);
  if (GCharPtr text{reinterpret_cast<gchar*>(gtk_selection_data_get_text(data))})
    dropped.emplace_back(text.get());
  events.dropped(std::move(dropped));
}

gboolean WebViewHost::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<WebViewHost*>(data);
  const bool allow = self->events_.permission && self->events_.permission(media_request_kind(request));
  // Answered here, always: no request is left for a prompt or for WebKit's default.
  if (allow) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

gboolean WebViewHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
  auto* self = static_cast<WebViewHost*>(data);
  if (!self->events_.call) return FALSE;
  const GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  self->events_.call(text ? text.get() : "", std::make_unique<ScriptReply>(reply, jsc_value_get_context(value)));
  return TRUE;
}

void WebViewHost::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebViewHost*>(data);
  self->window_ = nullptr;
  if (self->events_.closed) self->events_.closed();  // may hand self to its owner's closed list
}

}  // namespace shell::gtk
