#pragma once
// A platform of the tests' own, so the runtime's rules (start-up order, the last window ending
// the loop, exit and restart, page calls, channels, navigation, drops, menus and tray icons)
// run as unit tests without a display. It is also the shortest description of what a second
// backend must do: each fake below does what its interface asks of a real one, no more, and the
// test plays the engine and the user (a page commits, calls, navigates; the user drops a link,
// closes the window, chooses a menu item).
//
// Everything runs on the test's thread, which is the main thread: run() turns the fake loop
// there, and the test acts through steps that run whenever the loop has nothing else to do,
// as a user acts between turns of a real loop.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/native.hpp"
#include "shell/app.hpp"
#include "testing/main_queue.hpp"

namespace shell {
class Runtime;
}

namespace testing_support {

class FakeNative;

// One window with its webview. The test drives what its engine would report.
class FakeWindow final : public shell::platform::Window {
 public:
  FakeWindow(shell::WindowSettings settings, shell::platform::WindowEvents events, std::uint64_t webview_id,
             FakeNative* native = nullptr);
  ~FakeWindow() override;

  // --- the engine and the user, as the test plays them ---
  // A page committed at `url`: what load() asked for, usually.
  void commit(const std::string& url);
  // A call from the committed page's document `document`, stamped with that page's origin (or
  // `origin`, as a page the window has left would stamp it). The reply text lands in replies().
  void call(const std::string& request, const std::string& document = "d1", std::optional<std::string> origin = {});
  // A message exactly as the bridge's isolated world would send it, stamps and all.
  void raw(std::string_view text);
  // A call as `plugin:..|..` or own command, {"cmd": name, "args": args} in the bridge's format.
  void invoke(const std::string& command, const shell::Json& args = shell::Json::object(),
              const std::string& document = "d1");
  shell::NavigationVerdict navigate(shell::NavigationKind kind, const std::string& url, bool user_gesture = false,
                                    bool redirect = false);
  void drop(std::vector<std::string> links);
  bool ask_permission(shell::grants::MediaRequest kind);
  bool may_load_assets();
  // The user closes the window (the platform object goes afterwards, by its owner).
  void close();
  // Finishes a held clear_browsing_data; false when none is held.
  bool finish_clear();

  // --- what the core had it do ---
  std::vector<std::string> loads;
  int presented = 0;
  std::vector<std::string> replies;  // reply texts, in the order sent
  std::vector<std::string> batches;  // "<document> <batch>"
  int clears = 0;
  bool hold_clears = false;  // leave clears pending until finish_clear()
  std::optional<shell::Menu> menu_bar;
  std::vector<std::string> popups;  // the first item's id of each menu opened over the window
  shell::MenuHandler bar_chosen;
  int devtools_toggles = 0;

  // --- shell::platform::Window ---
  void load(const std::string& uri) override { loads.push_back(uri); }
  void present() override { ++presented; }
  void clear_browsing_data(std::function<void(shell::Result<void>)> done) override;
  std::uint64_t webview_id() const override { return webview_id_; }
  void deliver_channels(const std::string& document, const std::string& batch) override {
    batches.push_back(document + " " + batch);
  }
  shell::Result<void> set_menu(std::optional<shell::Menu> menu, shell::MenuHandler chosen) override;
  shell::Result<void> popup_menu(shell::Menu menu, std::optional<shell::MenuPoint> at,
                                 shell::MenuHandler chosen) override;
  // What the window shows: fixed values of a 1200x800 window at scale 1 on one monitor.
  std::string title() const override { return settings_.title; }
  double scale_factor() const override { return 1; }
  shell::WindowState state() const override { return {.visible = presented > 0}; }
  shell::Theme theme() const override { return shell::Theme::light; }
  shell::PhysicalSize inner_size() const override { return {settings_.width, settings_.height}; }
  shell::PhysicalSize outer_size() const override { return {settings_.width, settings_.height}; }
  shell::Result<shell::PhysicalPosition> inner_position() const override { return shell::PhysicalPosition{}; }
  shell::Result<shell::PhysicalPosition> outer_position() const override { return shell::PhysicalPosition{}; }
  std::optional<shell::Monitor> current_monitor() const override { return std::nullopt; }
  shell::PhysicalPosition webview_position() const override { return {}; }
  shell::PhysicalSize webview_size() const override { return inner_size(); }
  void toggle_maximize() override {}
  void toggle_devtools() override { ++devtools_toggles; }

  const shell::WindowSettings& settings() const { return settings_; }

 private:
  friend class FakeNative;
  shell::WindowSettings settings_;
  shell::platform::WindowEvents events_;
  std::uint64_t webview_id_;
  FakeNative* native_;
  std::string committed_origin_;
  std::vector<std::function<void(shell::Result<void>)>> held_clears_;
};

// A tray icon: it records what it shows; the user's choices come through choose().
class FakeTray final : public shell::TrayIcon {
 public:
  FakeTray(shell::TrayIconSpec spec, FakeNative* native);
  ~FakeTray() override;
  // The user chose an item of its menu: the handler runs from the loop, as the interface says.
  void choose(const std::string& item_id);

  const shell::TrayIconSpec& shown() const { return spec_; }

  const std::string& id() const override { return spec_.id; }
  shell::Result<void> set_image(shell::RgbaImage image) override;
  shell::Result<void> set_template(bool template_image) override;
  shell::Result<void> set_icon_name(std::string icon_name) override;
  shell::Result<void> set_tooltip(std::string tooltip) override;
  shell::Result<void> set_item_text(std::string_view item_id, std::string text) override;
  shell::Result<void> set_menu(shell::Menu menu) override;
  shell::Result<void> set_title(std::string title) override;
  shell::Result<void> set_visible(bool visible) override;
  shell::Result<void> set_menu_on_left_click(bool on_left_click) override;
  shell::Result<void> notify_unseen(std::string summary, std::string body) override;

  std::vector<std::string> notifications;

 private:
  shell::TrayIconSpec spec_;
  FakeNative* native_;
};

class FakeNative final : public shell::platform::Native {
 public:
  FakeNative();
  ~FakeNative() override;

  // --- set before run() ---
  std::optional<std::filesystem::path> data_directory = std::filesystem::path("/nonexistent/fake-data");
  shell::platform::Launch launch;
  bool another_instance_runs = false;  // claim_instance answers false
  // How long the loop waits, with nothing to do, before it gives up (timed_out()).
  std::chrono::steady_clock::duration idle_limit = std::chrono::seconds(10);

  // --- the test's steps, run one at a time when the loop is idle ---
  void when_idle(std::function<void()> step);
  // A later launch asks this instance to come forward (what claim_instance was handed).
  void second_launch();
  bool timed_out() const { return timed_out_; }

  // --- what the core had it do ---
  std::vector<FakeWindow*> windows() const { return windows_; }  // the open ones, in order
  FakeWindow* window(std::string_view label) const;
  std::vector<FakeTray*> trays() const { return trays_; }
  FakeTray* tray(std::string_view id) const;
  std::vector<std::string> relaunched;  // the executable of each relaunch
  bool started = false;
  // Serves a request on the asset scheme as the engine would ask.
  shell::Result<shell::platform::AssetResponse> serve(std::string_view path) const { return assets_(path); }

  // --- shell::platform::Native ---
  shell::Result<std::filesystem::path> data_dir(std::string_view identifier) const override;
  shell::platform::Launch locate_installation() const override { return launch; }
  std::string relaunch(const shell::platform::Launch& launch) override;
  bool open_display(const std::string&) override { return true; }
  shell::Result<bool> claim_instance(const std::string& identifier, const std::optional<std::filesystem::path>& data_dir,
                                     std::function<void()> bring_forward) override;
  shell::Result<void> start(const shell::Context& context, const shell::platform::DataStore& store,
                            shell::platform::AssetServer assets) override;
  std::unique_ptr<shell::platform::Window> create_window(const shell::WindowSettings& settings,
                                                         const shell::Context& context,
                                                         shell::platform::WindowEvents events) override;
  void run_loop() override;
  void quit_loop() override { quit_ = true; }
  shell::PostToMain poster() const override { return loop_->poster(); }
  shell::Result<std::unique_ptr<shell::TrayIcon>> create_tray_icon(shell::TrayIconSpec spec) override;
  std::vector<shell::Monitor> monitors() const override;
  std::optional<shell::Monitor> primary_monitor() const override;
  std::optional<shell::Monitor> monitor_at(shell::PhysicalPosition point) const override;
  shell::Result<shell::PhysicalPosition> cursor_position() const override;
  shell::Result<std::filesystem::path> standard_dir(shell::StandardDir dir) const override;
  shell::Result<shell::RgbaImage> decode_image(std::span<const std::uint8_t> bytes) const override;
  shell::Result<shell::RgbaImage> read_image(const std::filesystem::path& path) const override;
  bool has_application_menu() const override { return false; }

 private:
  friend class FakeWindow;
  friend class FakeTray;
  // Outlives this object: a reply from a worker may be posted after the loop is gone.
  std::shared_ptr<MainQueue> loop_ = std::make_shared<MainQueue>();
  std::vector<std::function<void()>> steps_;
  std::function<void()> bring_forward_;
  shell::platform::AssetServer assets_;
  std::vector<FakeWindow*> windows_;
  std::vector<FakeTray*> trays_;
  std::uint64_t next_webview_id_ = 1;
  bool quit_ = false;
  bool timed_out_ = false;
};

// An application on the fake platform: the shell's built-in plug-ins and `plugins`, the own
// commands, managed state and the start-up callback, as Builder::run would assemble them.
class FakeApp {
 public:
  explicit FakeApp(shell::Context context, shell::CommandTable commands = {}, shell::SetupFn setup = {},
                   std::vector<shell::Plugin> plugins = {}, shell::StateMap states = {});
  ~FakeApp();
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  FakeNative& native() { return *native_; }
  // Runs the application until its loop ends: its exit status, or the runtime's error.
  shell::Result<int> run();

 private:
  FakeNative* native_;  // owned by the runtime
  std::unique_ptr<shell::Runtime> runtime_;
};

// A context with one window "main" on the asset scheme's index.html, and `grants` as its table.
shell::Context fake_context(shell::grants::Table grants = {});

}  // namespace testing_support
