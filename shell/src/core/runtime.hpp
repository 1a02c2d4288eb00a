#pragma once
// A running application's rules, written once for every platform: the data store, the order
// of start-up (plug-ins, windows, the start-up callback, start pages only once every clear it
// started has finished), routing page calls, the last window ending the loop, exit statuses
// and restart into the installed program, the tray icons it keeps and their menu events
// (runtime_tray.cpp). Platform work goes through platform::Native.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../platform/native.hpp"
#include "event_bus.hpp"
#include "guard.hpp"
#include "page_calls.hpp"
#include "router.hpp"
#include "shell/app.hpp"

namespace shell {

class Runtime {
 public:
  using States = StateMap;

  Runtime(Context context, std::unique_ptr<platform::Native> native, std::vector<Plugin> plugins, CommandTable own,
          std::shared_ptr<const States> states, SetupFn setup);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Main thread. Builds windows, runs the loop, returns the exit status.
  Result<int> run();

  const Context& context() const { return context_; }
  const Installation& installation() const { return launch_.installation; }
  const Router& router() const { return router_; }
  Result<std::filesystem::path> data_dir() const { return native_->data_dir(context_.identifier); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  bool has_window(std::string_view label) const;
  platform::Native& native() const { return *native_; }
  // The open window with this label, main thread; an error naming the label otherwise.
  Result<platform::Window*> window(std::string_view label);
  Result<void> clear_browsing_data(std::string_view label);
  Result<void> show_window(std::string_view label);
  void exit(int code);
  void restart();
  // Any thread; the closure runs on the main thread inside the error boundary.
  void post(std::function<void()> fn);

  // Tray icons, with the thread rules of App and the tray handles.
  using TrayChange = std::function<Result<void>(TrayIcon&)>;
  Result<TrayIconHandle> add_tray_icon(TrayIconSpec spec);
  std::optional<TrayIconHandle> tray_icon(std::string_view id);
  bool remove_tray_icon(std::string_view id);
  // Records a kept icon's new menu, for menu_item() lookups.
  void tray_menu_changed(std::string_view id, const Menu& menu);
  bool has_menu_item(std::string_view icon_id, std::string_view item_id) const;
  void on_menu_event(MenuHandler listener);
  // Applies a change to a kept icon: at once on the main thread, else queued there.
  Result<void> change_tray(const std::string& id, TrayChange change);
  // Like change_tray, but off the main thread it waits for the main thread's answer.
  Result<void> change_tray_and_wait(const std::string& id, TrayChange change);

  // Any thread: the labels of the open windows, in the order they opened.
  std::vector<std::string> window_labels() const;
  // Events between pages and native code, and the application events the shell emits.
  EventBus& events(EventSource source = EventSource::emitted) {
    return source == EventSource::application ? app_events_ : events_;
  }

 private:
  struct OpenWindow {
    std::string label;
    std::unique_ptr<platform::Window> native;
    // Declared last so it goes first: the window's events reach nothing once it is gone.
    std::unique_ptr<PageCalls> calls;
  };

  OpenWindow* find(std::string_view label);
  void open_windows();
  void run_setup();
  void start_pages_when_ready();
  std::string start_uri(const WindowSettings& w) const;
  void window_closed(std::string_view label);
  // A later launch asked this instance to come forward: the first window shows.
  void bring_forward();
  platform::DataStore data_store() const;
  void menu_event(std::string_view item_id);
  void drop_tray_icons();
  // Releases every page's handles (page-made tray icons, menu bars) before the windows go.
  void release_pages();
  // Runs fn on the main thread if this runtime still exists then.
  void post_while_alive(std::function<void(Runtime&)> fn);

  Context context_;
  std::unique_ptr<platform::Native> native_;
  PostToMain poster_;
  platform::Launch launch_;
  App app_;
  EventBus events_;
  EventBus app_events_;
  Router router_;
  SetupFn setup_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::vector<OpenWindow> windows_;
  std::vector<OpenWindow> closed_;  // freed after the loop: closing runs inside their own handlers
  mutable std::mutex labels_mutex_;
  std::vector<std::string> labels_;  // of open windows, for any thread
  struct KeptTray {
    std::string id;
    std::vector<std::string> item_ids;
  };
  std::vector<std::unique_ptr<TrayIcon>> tray_icons_;  // main thread
  std::vector<MenuHandler> menu_listeners_;            // main thread
  mutable std::mutex trays_mutex_;
  std::vector<KeptTray> trays_;  // what tray_icons_ holds, for any thread
  int pending_clears_ = 0;
  bool setup_done_ = false;
  bool pages_started_ = false;
  bool running_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
  // Async completions hold this weakly: one that arrives after the runtime is gone is ignored.
  std::shared_ptr<Runtime*> alive_ = std::make_shared<Runtime*>(this);
};

// Serves an asset request from the embedded files; an asset request that throws fails only
// that request.
platform::AssetServer embedded_asset_server(std::vector<Asset> assets);
Result<platform::AssetResponse> serve_guarded(const platform::AssetServer& server, std::string_view path) noexcept;

}  // namespace shell
