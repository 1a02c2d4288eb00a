#pragma once
// The application builder and the running application handle. Free of platform types.
//
// Thread rules: state<T>(), context(), version(), installation(), has_window(),
// window_labels(), tray_icon(), the desktop's monitors and directories, and post() may be
// called from any thread. exit(), restart(), show_window() and
// on_menu_event() may too: off the main thread they are handed to the main thread and take
// effect there (show_window then answers success once queued). clear_browsing_data() and
// add_tray_icon() run on the main thread only and say so otherwise. Tray handles say their
// own rules below.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/commands.hpp"
#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/installation.hpp"
#include "shell/ipc.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace shell {

class App;
class Runtime;
class MenuItemHandle;

// A tray icon the shell keeps, named by its id; copies name the same icon. Valid while the
// application runs; may be used from any thread. Off the main thread a change is handed to
// the main thread and answers success once queued; on it, the icon's own answer.
class TrayIconHandle {
 public:
  const std::string& id() const { return id_; }
  Result<void> set_image(RgbaImage image) const;
  Result<void> set_template(bool template_image) const;
  Result<void> set_icon_name(std::string icon_name) const;
  Result<void> set_tooltip(std::string tooltip) const;
  Result<void> set_menu(Menu menu) const;
  Result<void> set_title(std::string title) const;
  Result<void> set_visible(bool visible) const;
  Result<void> set_menu_on_left_click(bool on_left_click) const;
  Result<void> notify_unseen(std::string summary, std::string body) const;
  // One item of this icon's menu; an error when the menu has no item with that id.
  Result<MenuItemHandle> menu_item(std::string_view item_id) const;

 private:
  friend class Runtime;
  friend class MenuItemHandle;
  TrayIconHandle(Runtime& runtime, std::string id) : runtime_(&runtime), id_(std::move(id)) {}
  Runtime* runtime_;
  std::string id_;
};

// One item of a kept tray icon's menu.
class MenuItemHandle {
 public:
  const std::string& id() const { return item_id_; }
  // Performed on the main thread. From another thread it waits until the main thread has
  // done it, so the caller must not hold anything the main thread may be waiting for.
  Result<void> set_text(std::string text) const;

 private:
  friend class TrayIconHandle;
  MenuItemHandle(TrayIconHandle icon, std::string item_id) : icon_(std::move(icon)), item_id_(std::move(item_id)) {}
  TrayIconHandle icon_;
  std::string item_id_;
};

using SetupFn = std::function<Result<void>(App&)>;

// The exit status of a process whose start-up failed.
inline constexpr int kStartupFailureStatus = 101;

// The error Builder::run returns when no display can be opened.
inline constexpr std::string_view kNoDisplay =
    "no graphical display could be opened: neither WAYLAND_DISPLAY nor DISPLAY names one that answers";
// Whether a display can be opened (initialises the toolkit when it can).
bool display_available();

// The version of the shell itself.
std::string_view shell_version();

class App {
 public:
  const Context& context() const;
  const std::string& version() const { return context().version; }
  const Installation& installation() const;

  template <class T>
  std::shared_ptr<T> state() const {
    auto it = states_->find(std::type_index(typeid(T)));
    return it == states_->end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  const StateMap& states() const { return *states_; }

  // The application data directory (on Linux $XDG_DATA_HOME, or ~/.local/share, joined with
  // the identifier); an error when it cannot be resolved.
  Result<std::filesystem::path> data_dir() const;

  // Every command the shell serves, own and plug-in ones, in registration order.
  std::vector<ServedCommand> served_commands() const;

  bool has_window(std::string_view label) const;
  // The labels of the open windows, in the order they opened.
  std::vector<std::string> window_labels() const;
  // Main thread. The open window with this label, valid until it closes; an error naming
  // the label otherwise.
  Result<WindowView*> window(std::string_view label);
  // Main thread. Starts removing every kind of browsing data of that window's webview, for
  // all time. Start pages are loaded only after such a clear has finished.
  Result<void> clear_browsing_data(std::string_view label);
  // Shows, unminimises and focuses the window.
  Result<void> show_window(std::string_view label);
  // Ends the event loop; Builder::run then returns this status.
  void exit(int code);
  // Ends the event loop, then starts the installed program again with the same arguments.
  void restart();
  // Runs fn once on the main thread, never inline. A closure that throws is reported on
  // stderr and the loop goes on.
  void post(std::function<void()> fn) const;
  bool on_main_thread() const;

  // Main thread. Creates a tray icon and keeps it under spec.id until the loop ends; the
  // handle may be dropped. The icon's on_menu joins the menu-event listeners below; its
  // on_pointer gets this icon's pointer events only.
  Result<TrayIconHandle> add_tray_icon(TrayIconSpec spec);
  // The kept icon with this id; nothing when there is none.
  std::optional<TrayIconHandle> tray_icon(std::string_view id) const;
  // Main thread. Removes a kept icon from the tray; false when there is none.
  bool remove_tray_icon(std::string_view id);
  // Adds a listener for every menu event of the application (the id of the item chosen in
  // any tray icon's menu but a private one), called on the main thread in the order
  // listeners were added.
  void on_menu_event(MenuHandler listener);

  // Events (shell/events.hpp), any thread. emit sends to every listener of the name, the
  // pages' and native ones; emit_to sends to the pages of the window labelled `target` (and
  // to native listeners). An error only for an invalid name.
  Result<void> emit(std::string_view event, Json payload = nullptr);
  Result<void> emit_to(std::string_view target, std::string_view event, Json payload = nullptr);
  // A native listener: `handler` runs on the main thread for every event of that name, from
  // pages and native code alike, until unlisten.
  Result<ListenerId> listen(std::string_view event, EventHandler handler);
  void unlisten(std::string_view event, ListenerId id);
  // For the event plug-ins: `page`'s listener, its channel hearing `event` as its window does
  // (events sent to all and to that window) until unlisten_page or until the page goes. An
  // error only for an invalid name.
  Result<ListenerId> listen_page(EventSource source, const Caller& page, std::string event, Channel channel);
  // Removes a listener `page` made; another page's stays.
  void unlisten_page(EventSource source, const Caller& page, std::string_view event, ListenerId id);
  // Main thread. Shows a menu bar in that window (none: removes it); `chosen` gets the id of
  // each item chosen from it.
  Result<void> set_window_menu(std::string_view label, std::optional<Menu> menu, MenuHandler chosen);
  // Main thread. Opens a menu over that window, at `at` or at the pointer.
  Result<void> popup_menu(std::string_view label, Menu menu, std::optional<MenuPoint> at, MenuHandler chosen);
  // Main thread. Runs an editing command in that window's page: "Cut", "Copy", "Paste",
  // "SelectAll", "Undo" or "Redo".
  Result<void> edit_in_window(std::string_view label, std::string_view command);
  // The desktop's monitors, the primary one (none where the desktop names none), the one
  // holding a point in physical pixels, and the pointer's position (an error where the
  // platform does not tell it).
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;
  std::optional<Monitor> monitor_at(PhysicalPosition point) const;
  Result<PhysicalPosition> cursor_position() const;
  // A per-user directory by the platform's rules; an error when it is not set.
  Result<std::filesystem::path> standard_dir(StandardDir dir) const;
  // Whether the platform has one menu for the whole application rather than one per window.
  bool has_application_menu() const;
  // Encoded images (PNG, JPEG, ICO, ...) as pixels, by the platform's decoders. Any thread.
  Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) const;
  Result<RgbaImage> read_image(const std::filesystem::path& path) const;

 private:
  friend class Runtime;
  App(Runtime& runtime, std::shared_ptr<const StateMap> states) : runtime_(&runtime), states_(std::move(states)) {}
  Runtime* runtime_;
  std::shared_ptr<const StateMap> states_;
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
  // The application's own commands, called by their bare names. Added to any given before.
  Builder& commands(CommandTable table);

  // Every command the application will serve, the shell's built-in plug-ins included
  // (describe_commands in shell/commands.hpp).
  Json describe() const;

  // Builds the application from the context and runs the event loop on the calling thread,
  // which becomes the main thread. Returns the exit status once the loop ends (last window
  // closed, exit requested), or an error when building fails. A failing setup callback
  // prints its error on stderr and ends the process with status 101. After restart() the
  // process is replaced and this does not return.
  Result<int> run(Context context);

 private:
  std::vector<Plugin> plugins_;
  StateMap states_;
  SetupFn setup_;
  CommandTable commands_;
};

// Built-in plug-ins. "app" is always registered.
Plugin app_plugin();      // version, name, identifier, bundle_type, shell_version, supports_multiple_windows,
                          // register_listener, remove_listener
Plugin process_plugin();  // exit {"code": i32}, restart

}  // namespace shell
