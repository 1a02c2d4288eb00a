/*
 * Declares the Linux side of the platform::Native interface as one final class, which the rest of
 * the program drives through that base. Its private members hold what has to outlast a single
 * call: the launch tokens, the instance claim, the asset server and the WebKit objects. Operations
 * that can fail hand back a Result, and lookups that may find nothing an optional.
 */
#pragma once
// The platform on Linux: GTK 3 for windows and the loop, WebKitGTK 4.1 for webviews, the XDG
// data directory, directory bundles found from /proc/self/exe.

#include <memory>

#include <webkit2/webkit2.h>

#include "../platform/native.hpp"
#include "gobject.hpp"
#include "single_instance.hpp"

namespace shell::gtk {

class GtkNative final : public platform::Native {
 public:
  Result<std::filesystem::path> data_dir(std::string_view identifier) const override;
  platform::Launch locate_installation() const override;
  std::string relaunch(const platform::Launch& launch) override;

  bool open_display(const std::string& identifier) override;
  Result<bool> claim_instance(const std::string& identifier, const std::optional<std::filesystem::path>& data_dir,
                              std::function<void()> bring_forward) override;
  Result<void> start(const Context& context, const platform::DataStore& store, platform::AssetServer assets) override;
  std::unique_ptr<platform::Window> create_window(const WindowSettings& settings, const Context& context,
                                                  platform::WindowEvents events) override;
  void run_loop() override;
  void quit_loop() override;
  PostToMain poster() const override;
  Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> monitor_at(PhysicalPosition point) const override;
  Result<PhysicalPosition> cursor_position() const override;
  Result<std::filesystem::path> standard_dir(StandardDir dir) const override;
  Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) const override;
  Result<RgbaImage> read_image(const std::filesystem::path& path) const override;
  // Linux desktops give each window its own menu bar.
  bool has_application_menu() const override { return false; }

 private:
  // Static because a WebKit callback is a plain C function: the object comes in as the user data
  // pointer.
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);

  LaunchTokens launch_;
  // Owning this object is holding the claim. Its destructor gives up the bus name or the lock
  // file, after which another launch can become the primary one.
  std::unique_ptr<SingleInstance> instance_;
  platform::AssetServer assets_;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::uint64_t next_webview_id_ = 1;
};

}  // namespace shell::gtk
