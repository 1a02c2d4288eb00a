#pragma once
// The GTK side of a running application: the web context with its persistent data, the asset
// scheme, the windows, the start-up callback and the event loop.

#include <memory>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/app.hpp"
#include "../dispatch.hpp"
#include "gobject.hpp"
#include "webview_host.hpp"

namespace shell {

class Runtime {
 public:
  using States = std::unordered_map<std::type_index, std::shared_ptr<void>>;

  Runtime(Context context, std::vector<Plugin> plugins, AppCommandHandler handler, std::shared_ptr<const States> states,
          SetupFn setup);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Main thread. Builds windows, runs the loop, returns the exit status.
  Result<int> run();

  const Context& context() const { return context_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  native::WebViewHost* find(std::string_view label) const;
  Result<void> clear_browsing_data(std::string_view label);
  void exit(int code);
  void restart();

 private:
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  void start_pages_when_ready();
  std::string start_uri(const WindowSettings& w) const;
  void window_closed(native::WebViewHost& host);

  Context context_;
  App app_;
  std::vector<Plugin> plugins_;
  Dispatcher dispatcher_;
  SetupFn setup_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  native::GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  native::GObjectPtr<WebKitWebContext> web_context_;
  std::vector<std::unique_ptr<native::WebViewHost>> hosts_;
  std::vector<std::unique_ptr<native::WebViewHost>> closed_hosts_;
  int pending_clears_ = 0;
  bool setup_done_ = false;
  bool pages_started_ = false;
  bool running_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
  // Async callbacks hold this weakly: a clear that finishes after the runtime is gone is ignored.
  std::shared_ptr<Runtime*> alive_ = std::make_shared<Runtime*>(this);
};

}  // namespace shell
