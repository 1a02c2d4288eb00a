#pragma once
// The application builder and the running application handle. Free of GTK and WebKit types.
//
// Thread rules: state<T>(), context() and version() may be called from any thread; calls marked
// "main thread" return an error (or do nothing) when made elsewhere.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/context.hpp"
#include "shell/ipc.hpp"

namespace shell {

class App;
class Runtime;

// A named group of commands, called as "plugin:<name>|<command>".
struct Plugin {
  std::string name;
  // Serves calls whose command is "plugin:<name>|..."; the Invoke carries the full name.
  std::function<bool(App&, Invoke&)> handler;
  // Runs when the application is built; an error fails the build.
  std::function<Result<void>(App&)> init;
};

using SetupFn = std::function<Result<void>(App&)>;
using AppCommandHandler = std::function<bool(App&, Invoke&)>;

// The error Builder::run returns when no display can be opened.
inline constexpr std::string_view kNoDisplay = "no display available: cannot open a window";
// Whether a display can be opened (initialises the toolkit when it can).
bool display_available();

// The version of the shell itself.
std::string_view shell_version();

class App {
 public:
  const Context& context() const;
  const std::string& version() const { return context().version; }

  template <class T>
  std::shared_ptr<T> state() const {
    auto it = states_->find(std::type_index(typeid(T)));
    return it == states_->end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // $XDG_DATA_HOME (or ~/.local/share) joined with the identifier.
  Result<std::filesystem::path> data_dir() const;

  // Main thread. Whether a window with this label exists.
  bool has_window(std::string_view label) const;
  // Main thread. Starts removing every kind of browsing data of that window's webview, for
  // all time. Start pages are loaded only after such a clear has finished.
  Result<void> clear_browsing_data(std::string_view label);
  // Main thread. Shows and focuses the window.
  Result<void> show_window(std::string_view label);
  // Main thread. Ends the event loop; run() then returns this status.
  void exit(int code);
  // Main thread. Ends the event loop, then starts the same executable again with the same
  // arguments in place of this process.
  void restart();
  bool on_main_thread() const;

 private:
  friend class Runtime;
  App(Runtime& runtime, std::shared_ptr<const std::unordered_map<std::type_index, std::shared_ptr<void>>> states)
      : runtime_(&runtime), states_(std::move(states)) {}
  Runtime* runtime_;
  std::shared_ptr<const std::unordered_map<std::type_index, std::shared_ptr<void>>> states_;
};

class Builder {
 public:
  Builder& plugin(Plugin plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
    return *this;
  }
  Builder& setup(SetupFn fn) {
    setup_ = std::move(fn);
    return *this;
  }
  Builder& invoke_handler(AppCommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    handler_ = [h = std::move(handler)](App&, Invoke& call) { return h(call); };
    return *this;
  }

  // Builds the application from the context and runs the event loop on the calling thread,
  // which becomes the main thread. Returns the exit status once the loop ends (last window
  // closed, exit requested), or an error when building fails. A failing setup callback
  // prints its error on stderr and ends the process with status 101.
  Result<int> run(Context context);

 private:
  std::vector<Plugin> plugins_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  SetupFn setup_;
  AppCommandHandler handler_;
};

// Built-in plug-ins.
Plugin app_plugin();      // "plugin:app|version", "|name", "|identifier", "|bundle_type", "|shell_version"
Plugin process_plugin();  // "plugin:process|exit" {"code": int}, "plugin:process|restart"

}  // namespace shell
