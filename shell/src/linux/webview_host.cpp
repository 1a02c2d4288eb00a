#include "webview_host.hpp"

#include <exception>
#include <thread>

#include "../core/protocol.hpp"
#include "../core/router.hpp"
#include "../core/runtime.hpp"
#include "bridge_scripts.hpp"
#include "compat.hpp"
#include "main_thread.hpp"
#include "media_request.hpp"
#ifdef SHELL_TEST_NETWORK
#include "test_network.hpp"
#endif

namespace shell::native {

namespace {
constexpr char kWorld[] = "shell-bridge";
constexpr char kHandler[] = "shell";

// The window's icon, copied into a pixbuf that GTK keeps.
void set_icon(GtkWindow* window, const RgbaImage& image) {
  if (!image.well_formed()) return;
  const GBytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
  const GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                               int(image.width), int(image.height),
                                                               int(image.width) * 4));
  gtk_window_set_icon(window, pixbuf.get());
}

void send_reply(PendingCalls::Entry& entry, const std::string& text) {
  GObjectPtr<JSCValue> result(jsc_value_new_string(entry.context.get(), text.c_str()));
  webkit_script_message_reply_return_value(entry.reply.get(), result.get());
}

// The origin of a page URL exactly as the engine writes a document's origin (the same text the
// page's location.origin has), so the two compare byte for byte; empty when it has none.
std::string engine_origin(const char* uri) {
  if (!uri || !*uri) return {};
  std::unique_ptr<WebKitSecurityOrigin, decltype(&webkit_security_origin_unref)> origin(
      webkit_security_origin_new_for_uri(uri), &webkit_security_origin_unref);
  if (!origin) return {};
  GCharPtr text(webkit_security_origin_to_string(origin.get()));
  return text ? text.get() : "";
}

// A call arrives as "<origin>\n<request>": the isolated world puts its own document's origin
// in front of what the page sent. An origin never holds a line break, so the first one ends it.
struct Stamped {
  std::string_view origin;
  std::string_view request;
};
std::optional<Stamped> split_stamp(std::string_view text) {
  const auto nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  return Stamped{text.substr(0, nl), text.substr(nl + 1)};
}
}  // namespace

void PendingCalls::answer(std::uint64_t id, bool ok, const Json& value) {
  auto it = entries.find(id);
  if (it == entries.end()) return;
  auto entry = std::move(it->second);
  entries.erase(it);
  if (channels) channels->flush();
  send_reply(entry, encode_reply(ok, value));
}

void PendingCalls::reject_all(const Json& error) {
  auto old = std::move(entries);
  entries.clear();
  const auto text = encode_reply(false, error);
  for (auto& [id, entry] : old) send_reply(entry, text);
}

WebViewHost::WebViewHost(const WindowSettings& settings, const Context& context, WebKitWebContext* web_context,
                         std::uint64_t webview_id, platform::WindowEvents events)
    : settings_(settings),
      dev_server_url_(context.dev_server_url),
      grants_(context.grants),
      microphone_follows_(context.microphone_follows),
      webview_id_(webview_id),
      events_(std::move(events)) {
  content_.reset(webkit_user_content_manager_new());
  // Both scripts go to the top frame only: iframes get neither the page API nor the handler.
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
  channels_ = std::make_shared<ChannelQueue>(view_.get());
  pending_->channels = channels_;
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_.get(), "permission-request", G_CALLBACK(on_permission_request), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), settings_.width, settings_.height);
  GdkGeometry hints{};
  hints.min_width = settings_.min_width;
  hints.min_height = settings_.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), settings_.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), settings_.decorations);
  set_icon(GTK_WINDOW(window_), context.default_window_icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_.get()));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

WebViewHost::~WebViewHost() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  channels_->close();
  pending_->entries.clear();
}

void WebViewHost::load(const std::string& uri) { webkit_web_view_load_uri(view_.get(), uri.c_str()); }

void WebViewHost::present() {
  if (!window_) return;
  gtk_widget_show_all(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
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
  self->committed_uri_ = uri ? uri : "";
  self->committed_origin_ = engine_origin(uri);
  self->local_ = is_local_origin(self->committed_origin_, self->dev_server_url_);
  self->channels_->next_generation();
  self->pending_->reject_all(Json("page navigated"));
}

gboolean WebViewHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A file dropped on the window would otherwise replace the page with the file while the
  // page's capture keeps running; the window never shows local files, so no file: page loads.
  // The page still receives its own DOM drop events.
  if (uri && g_str_has_prefix(uri, "file:")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean WebViewHost::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<WebViewHost*>(data);
  bool allow = false;
  run_guarded("a permission request", [&] {
    allow = grants::allows_media(self->grants_, self->microphone_follows_, media_request_kind(request), self->caller());
  });
  // Answered here, always: no request is left for a prompt or for WebKit's default.
  if (allow) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

gboolean WebViewHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
  auto* self = static_cast<WebViewHost*>(data);
  run_guarded("a page call", [&] { self->receive(value, reply); });
  return TRUE;
}

void WebViewHost::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto& pending = *pending_;
  const auto id = pending.next++;
  pending.entries.emplace(id, PendingCalls::Entry{ReplyPtr(webkit_script_message_reply_ref(reply)),
                                                  ref(jsc_value_get_context(value))});

  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  const auto stamped = text ? split_stamp(text.get()) : std::nullopt;
  if (!stamped) {
    pending.answer(id, false, Json("malformed bridge message"));
    return;
  }
  // The document that made the call is not the one committed: the call was sent by a page the
  // window has left, or is leaving, and must not be judged by its successor's URL.
  if (committed_origin_.empty() || stamped->origin != committed_origin_) {
    pending.answer(id, false, Json("page navigated"));
    return;
  }
  auto request = parse_request(stamped->request);
  if (!request) {
    pending.answer(id, false, Json(request.error()));
    return;
  }

  const auto main_thread = std::this_thread::get_id();
  auto reply_fn = [weak = std::weak_ptr<PendingCalls>(pending_), id, main_thread](bool ok, const Json& v) {
    if (std::this_thread::get_id() == main_thread) {
      if (auto calls = weak.lock()) calls->answer(id, ok, v);
      return;
    }
    post_to_main([weak, id, ok, v] {
      if (auto calls = weak.lock()) calls->answer(id, ok, v);
    });
  };
  Invoke call(std::move(request->command), std::move(request->body), channels_->transport(), std::move(reply_fn));
  if (events_.call) events_.call(call, caller());
}

void WebViewHost::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebViewHost*>(data);
  self->window_ = nullptr;
  self->channels_->close();
  self->pending_->reject_all(Json("window closed"));
  if (self->events_.closed) self->events_.closed();  // may hand self to its owner's closed list
}

}  // namespace shell::native
