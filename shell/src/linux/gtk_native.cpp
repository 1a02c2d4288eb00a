#include "gtk_native.hpp"

#include <gtk/gtk.h>

#include "display.hpp"
#include "downloads.hpp"
#include "image_decode.hpp"
#include "installation.hpp"
#include "main_thread.hpp"
#include "paths.hpp"
#include "tray/tray_icon.hpp"
#include "web_guard.hpp"
#include "webview_host.hpp"
#ifdef SHELL_TEST_NETWORK
#include "test_network.hpp"
#endif

namespace shell::gtk {

Result<std::filesystem::path> GtkNative::data_dir(std::string_view identifier) const {
  return data_dir_for(identifier, process_env());
}

platform::Launch GtkNative::locate_installation() const { return locate_launch(); }

std::string GtkNative::relaunch(const platform::Launch& launch) {
  // The web engine's processes end, and write what they hold, before the new program starts;
  // the instance is given up first so the new program can take it at once.
  web_context_.reset();
  // The context was built on this manager, so the context goes first and the manager second.
  data_manager_.reset();
  instance_.reset();
  // This comes back only when execv failed, and the reason becomes the result. The context and the
  // claim are already given up by then.
  return exec_installed(launch);
}

bool GtkNative::open_display(const std::string& identifier) {
  launch_ = LaunchTokens::from_environment();
  // The desktop finds the window's desktop entry, and with it its name and icon, by this:
  // the Wayland app id and the X11 class.
  if (!identifier.empty()) {
    g_set_prgname(identifier.c_str());
    gdk_set_program_class(identifier.c_str());
  }
  return gtk_init_check(nullptr, nullptr);
}

Result<bool> GtkNative::claim_instance(const std::string& identifier,
                                       const std::optional<std::filesystem::path>& data_dir,
                                       std::function<void()> bring_forward) {
  auto claim = SingleInstance::claim(identifier, data_dir, launch_, std::move(bring_forward));
  if (!claim) return std::unexpected(claim.error());
  // The first window's own launch: GTK keeps DESKTOP_STARTUP_ID itself, not the Wayland token.
  if (claim->primary) offer_activation_token(launch_.activation_token);
  instance_ = std::move(claim->held);
  return claim->primary;
}

Result<void> GtkNative::start(const Context& context, const platform::DataStore& store, platform::AssetServer assets) {
  // Tray hosts and window lists show this name for the application's icons. GLib warns when
  // it is set twice, as a second application built in the same process would.
  if (g_strcmp0(g_get_application_name(), context.name.c_str()) != 0) g_set_application_name(context.name.c_str());
  assets_ = std::move(assets);
  if (store.data_dir) {
    const auto data = (*store.data_dir / "webview").string();
    const auto cache = (*store.data_dir / "webview-cache").string();
    data_manager_.reset(WEBKIT_WEBSITE_DATA_MANAGER(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr)));
  } else {
    data_manager_.reset(webkit_website_data_manager_new_ephemeral());
  }
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
  webkit_web_context_set_sandbox_enabled(web_context_.get(), TRUE);
  if (auto guard = load_web_guard(web_context_.get()); !guard) return guard;
  ask_where_to_save_downloads(web_context_.get());
#ifdef SHELL_TEST_NETWORK
  apply_test_network(web_context_.get(), data_manager_.get());
#endif

  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), serve_asset, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return {};
}

void GtkNative::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkNative*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Answered as a missing asset, so that any other page cannot tell the application is here.
  auto served = WebViewHost::may_load_assets(webkit_uri_scheme_request_get_web_view(request))
                    ? self->assets_(path ? path : "")
                    : std::unexpected(std::string(platform::kNoSuchAsset));
  if (!served) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The body is handed to GLib, which frees it with the stream.
  auto owned = std::make_unique<std::string>(std::move(served->body));
  const auto size = static_cast<gint64>(owned->size());
  const GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
      owned.get()));
  owned.release();
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), served->mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::unique_ptr<platform::Window> GtkNative::create_window(const WindowSettings& settings, const Context& context,
                                                           platform::WindowEvents events) {
  // Ids count up from 1 and are not reused after a window closes.
  return std::make_unique<WebViewHost>(settings, context, web_context_.get(), next_webview_id_++, std::move(events));
}

void GtkNative::run_loop() { gtk_main(); }
void GtkNative::quit_loop() { gtk_main_quit(); }
PostToMain GtkNative::poster() const { return post_to_main; }

Result<std::unique_ptr<TrayIcon>> GtkNative::create_tray_icon(TrayIconSpec spec) {
  return tray::create_tray_icon(std::move(spec));
}

std::vector<Monitor> GtkNative::monitors() const { return all_monitors(); }
std::optional<Monitor> GtkNative::primary_monitor() const { return gtk::primary_monitor(); }
std::optional<Monitor> GtkNative::monitor_at(PhysicalPosition point) const {
  return gtk::monitor_at(point);
}
Result<PhysicalPosition> GtkNative::cursor_position() const { return gtk::cursor_position(); }
Result<std::filesystem::path> GtkNative::standard_dir(StandardDir dir) const {
  return standard_dir_for(dir, process_env());
}

Result<RgbaImage> GtkNative::decode_image(std::span<const std::uint8_t> bytes) const {
  return gtk::decode_image(bytes);
}

Result<RgbaImage> GtkNative::read_image(const std::filesystem::path& path) const { return gtk::read_image(path); }

}  // namespace shell::gtk

namespace shell::platform {

// Unlike gtk_init, this returns false when no display can be opened instead of ending the process.
// On success GTK is initialised as well.
bool display_available() { return gtk_init_check(nullptr, nullptr); }
std::unique_ptr<Native> make_native() { return std::make_unique<gtk::GtkNative>(); }

}  // namespace shell::platform
