#pragma once
// One window with one webview: the bridge's two scripts, the message handler with replies,
// and the engine's events forwarded to the core as they come (page calls with their reply
// handles, committed URLs, permission requests by kind, navigations and new-window requests,
// carried out as the core decides), and our own page in place of the engine's error page.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../platform/native.hpp"
#include "gobject.hpp"
#include "gtk_menu.hpp"

namespace shell::gtk {

class WebViewHost final : public platform::Window {
 public:
  WebViewHost(const WindowSettings& settings, const Context& context, WebKitWebContext* web_context,
              std::uint64_t webview_id, platform::WindowEvents events);
  ~WebViewHost() override;
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  void load(const std::string& uri) override;
  void present() override;
  void clear_browsing_data(std::function<void(Result<void>)> done) override;
  std::uint64_t webview_id() const override { return webview_id_; }
  void deliver_channels(const std::string& document, const std::string& batch) override;
  Result<void> set_menu(std::optional<Menu> menu, MenuHandler chosen) override;
  Result<void> popup_menu(Menu menu, std::optional<MenuPoint> at, MenuHandler chosen) override;
  void edit(std::string_view command) override;

  // What the window shows now (window_queries.cpp).
  std::string title() const override;
  double scale_factor() const override;
  WindowState state() const override;
  Theme theme() const override;
  PhysicalSize inner_size() const override;
  PhysicalSize outer_size() const override;
  Result<PhysicalPosition> inner_position() const override;
  Result<PhysicalPosition> outer_position() const override;
  std::optional<Monitor> current_monitor() const override;
  PhysicalPosition webview_position() const override;
  PhysicalSize webview_size() const override;
  void toggle_maximize() override;
  void toggle_devtools() override;

  // Whether the page `view` shows may load the application's assets; false for a view that is
  // none of ours (or none).
  static bool may_load_assets(WebKitWebView* view);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, char* uri, GError* error, gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData* data, guint, guint,
                                    gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  // Carries out the core's verdict on one request; true when the engine must not go on.
  bool refuse_or_hand_on(const NavigationRequest& request);
  void open_outside(const char* uri);

  WindowSettings settings_;
  std::uint64_t webview_id_;
  platform::WindowEvents events_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  GtkWidget* column_ = nullptr;  // the menu bar above the webview; owned by the window
  GObjectPtr<WebKitWebView> view_;  // also referenced by the window while it exists
  GObjectPtr<GtkAccelGroup> keys_;  // the menu bar's accelerators, bound in the window
  // Choices reach the page's handler from the loop, after the menu's own signal has returned,
  // so a handler may replace the menu that was chosen from.
  std::shared_ptr<MenuHandler> bar_chosen_;
  std::unique_ptr<PopupMenu> bar_;
  std::shared_ptr<MenuHandler> popup_chosen_;
  std::unique_ptr<PopupMenu> popup_;
};

}  // namespace shell::gtk
