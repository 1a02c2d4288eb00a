/*
 * Runs the application from start to exit: it claims the single instance, starts the native layer,
 * initialises the plug-ins, opens the windows and enters the main loop. The start-up callback is
 * posted to run inside that loop, and pages load only after it. Window lists and the run flags
 * belong to the main thread, so calls from other threads are refused or posted there; `labels_` is
 * a copy of the open windows' labels under a mutex, readable from any thread. The App methods at
 * the end check their arguments and pass the work on.
 */
#include "runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "assets.hpp"
#include "menu_rules.hpp"

namespace shell {

// The returned server owns the assets, so it does not depend on the caller's list. Each request
// decompresses its asset anew, and a failed decompression is returned as an error.
platform::AssetServer embedded_asset_server(std::vector<Asset> assets) {
  return [assets = std::move(assets)](std::string_view path) -> Result<platform::AssetResponse> {
    const Asset* asset = find_asset(assets, path);
    // The text reaches the engine's error for the load: it never repeats the requested path.
    if (!asset) return std::unexpected(std::string(platform::kNoSuchAsset));
    auto body = brotli_decompress(asset->brotli);
    if (!body) return std::unexpected(body.error());
    return platform::AssetResponse{std::string(asset->mime), std::move(*body)};
  };
}

// Turns anything the server throws into an error result, so that no exception leaves through the
// native code that asked for the asset.
Result<platform::AssetResponse> serve_guarded(const platform::AssetServer& server, std::string_view path) noexcept {
  try {
    return server(path);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("an asset failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("an asset failed"));
  }
}

// Members are initialised in the order the class declares them, whatever the order here: `native_`
// has to come before `poster_` and `launch_`, and `context_` before `router_`, which read them.
Runtime::Runtime(Context context, std::unique_ptr<platform::Native> native, std::vector<Plugin> plugins,
                 CommandTable own, std::shared_ptr<const States> states, SetupFn setup)
    : context_(std::move(context)),
      native_(std::move(native)),
      poster_(native_->poster()),
      launch_(native_->locate_installation()),
      app_(*this, std::move(states)),
      events_([this](std::function<void()> fn) { post(std::move(fn)); }),
      app_events_([this](std::function<void()> fn) { post(std::move(fn)); }),
      router_(context_.grants, std::move(plugins), std::move(own)),
      setup_(std::move(setup)) {}

// Repeats the teardown at the end of `run` for a runtime that never got that far; after a full run
// the window lists are already empty.
Runtime::~Runtime() {
  release_pages();
  drop_tray_icons();
  windows_.clear();
  closed_.clear();
}

void Runtime::release_pages() {
  // While every window is still listed: what a page holds may reach its window as it goes.
  for (auto* list : {&windows_, &closed_})
    for (auto& w : *list) w.calls->resources().clear();
}

// The pointer stays owned by the runtime. A closed window is no longer found here, although its
// object lives on in `closed_`.
Result<platform::Window*> Runtime::window(std::string_view label) {
  if (!on_main_thread()) return std::unexpected(std::string("windows are reached on the main thread only"));
  auto* w = find(label);
  if (!w) return std::unexpected("no webview window labelled " + std::string(label));
  return w->native.get();
}

// The result points into `windows_`, so it must not be kept across a change to that list.
Runtime::OpenWindow* Runtime::find(std::string_view label) {
  auto it = std::ranges::find(windows_, label, &OpenWindow::label);
  return it == windows_.end() ? nullptr : &*it;
}

// Returns a copy, so the caller can go through it while windows open or close.
std::vector<std::string> Runtime::window_labels() const {
  std::lock_guard lock(labels_mutex_);
  return labels_;
}

bool Runtime::has_window(std::string_view label) const {
  std::lock_guard lock(labels_mutex_);
  return std::ranges::find(labels_, label) != labels_.end();
}

platform::DataStore Runtime::data_store() const {
  auto dir = native_->data_dir(context_.identifier);
  if (dir) return {*dir};
  // Without a home for it the app still runs; what pages store is simply lost at exit.
  std::fprintf(stderr, "%s; browsing data is kept for this run only\n", dir.error().c_str());
  std::fflush(stderr);
  return {std::nullopt};
}

// A development server's address wins for every window, then a start page that is a full URL.
// Anything else is a path in the embedded assets: "index.html" becomes kAssetOrigin followed by
// "/index.html".
std::string Runtime::start_uri(const WindowSettings& w) const {
  if (context_.dev_server_url) return *context_.dev_server_url;
  if (w.start_page.find("://") != std::string::npos) return w.start_page;
  auto path = w.start_page;
  if (!path.starts_with('/')) path.insert(0, "/");
  return std::string(kAssetOrigin) + path;
}

void Runtime::open_windows() {
  for (const auto& settings : context_.windows) {
    const std::string label = settings.label;
    // Made before the native window, which needs its event handlers at creation; `attach` then
    // gives it the window, closing the circle.
    auto calls = std::make_unique<PageCalls>(label, context_, poster_,
                                             [this](Invoke& call, const Caller& caller, Resources& page) {
                                               router_.dispatch(CallEnv{&app_, &app_.states(), caller, &page}, call);
                                             });
    auto native = native_->create_window(settings, context_, calls->events([this, label] { window_closed(label); }));
    calls->attach(*native);
    windows_.push_back({label, std::move(native), std::move(calls)});
    std::lock_guard lock(labels_mutex_);
    labels_.push_back(label);
  }
  // Shown only when all of them exist and are listed.
  for (auto& w : windows_) w.native->present();
}

// Called from the closing window's own events. A second call for the same label finds nothing and
// returns.
void Runtime::window_closed(std::string_view label) {
  auto it = std::ranges::find(windows_, label, &OpenWindow::label);
  if (it == windows_.end()) return;
  // Set aside, not destroyed: the handler now running belongs to this window, and `label` may
  // point into it.
  closed_.push_back(std::move(*it));
  windows_.erase(it);
  {
    std::lock_guard lock(labels_mutex_);
    std::erase(labels_, std::string(label));
  }
  // Closing the last window ends the application. Once an exit is under way `running_` is false,
  // so the code already chosen is not overwritten with 0.
  if (windows_.empty() && running_) exit(0);
}

Result<void> Runtime::clear_browsing_data(std::string_view label) {
  if (!on_main_thread()) return std::unexpected(std::string("clear_browsing_data must be called on the main thread"));
  auto* window = find(label);
  if (!window) return std::unexpected("no webview window labelled " + std::string(label));
  // Counted before the clear starts, because its completion counts down. Two clears begun in the
  // start-up callback make 2, and the pages wait until the second one finishes.
  ++pending_clears_;
  // The completion may come after the runtime is gone; the weak pointer then fails to lock and
  // nothing is touched.
  window->native->clear_browsing_data([weak = std::weak_ptr<Runtime*>(alive_)](Result<void>) {
    // A failed clear is not reported: it is best effort.
    if (auto alive = weak.lock()) {
      Runtime* self = *alive;
      --self->pending_clears_;
      self->start_pages_when_ready();
    }
  });
  return {};
}

// Called after the start-up callback and after each finished clear; whichever comes last loads the
// pages, and `pages_started_` keeps that to once.
void Runtime::start_pages_when_ready() {
  // Pages load only once the start-up callback has run and every clear it started is done, so
  // the first page never sees data that was meant to be gone.
  if (pages_started_ || !setup_done_ || pending_clears_ > 0) return;
  pages_started_ = true;
  // Windows closed in the meantime are skipped, since only open ones are found.
  for (const auto& settings : context_.windows)
    if (auto* w = find(settings.label)) {
      const auto uri = start_uri(settings);
      w->calls->loading();
      w->native->load(uri);
    }
}

Result<void> Runtime::show_window(std::string_view label) {
  if (!on_main_thread()) {
    // The label is copied because the caller's text may be gone when the closure runs. The caller
    // gets success at once, even for a label that turns out to be unknown.
    post([this, label = std::string(label)] { (void)show_window(label); });
    return {};
  }
  auto* window = find(label);
  if (!window) return std::unexpected("no webview window labelled " + std::string(label));
  window->native->present();
  return {};
}

void Runtime::exit(int code) {
  if (!on_main_thread()) {
    post([this, code] { exit(code); });
    return;
  }
  exit_code_ = code;
  // The loop is asked to quit once; a later call only replaces the exit code. `run` does the
  // teardown after the loop returns.
  if (running_) {
    running_ = false;
    native_->quit_loop();
  }
}

void Runtime::restart() {
  if (!on_main_thread()) {
    post([this] { restart(); });
    return;
  }
  // Only a mark: `run` starts the new process after the windows have been torn down.
  restart_ = true;
  exit(0);
}

// The guard keeps an exception in `fn` from escaping into the native loop.
void Runtime::post(std::function<void()> fn) {
  poster_([fn = std::move(fn)] { run_guarded("a closure posted to the main thread", fn); });
}

void Runtime::run_setup() {
  bool ok = true;
  std::string error;
  if (setup_) {
    // The callback can fail by returning an error or by throwing; both end up in `ok` and `error`.
    // Without a callback, start-up counts as successful.
    const bool returned = run_guarded("the start-up callback", [&] {
      if (auto r = setup_(app_); !r) {
        ok = false;
        error = r.error();
      }
    });
    if (!returned) {
      ok = false;
      error = "it threw";
    }
  }
  if (!ok) {
    std::fprintf(stderr, "error in the start-up callback (setup): %s\n", error.c_str());
    std::fflush(stderr);
    // Ends the process at once, without destructors or exit handlers, which is why the message is
    // flushed first.
    std::_Exit(kStartupFailureStatus);
  }
  setup_done_ = true;
  start_pages_when_ready();
}

// Tells listeners of application events about the second launch, then presents one window: the
// first in configuration order that is still open.
void Runtime::bring_forward() {
  app_events_.emit(Event{std::string(kSecondInstanceEvent), nullptr, {}});
  for (const auto& settings : context_.windows)
    if (auto* w = find(settings.label)) {
      w->native->present();
      return;
    }
}

Result<int> Runtime::run() {
  // Claimed before anything else starts, so a second launch leaves without opening a window. An
  // error in claiming is not fatal: the application runs on without the guarantee.
  if (context_.single_instance) {
    auto dir = native_->data_dir(context_.identifier);
    auto primary = native_->claim_instance(context_.identifier, dir ? std::optional(*dir) : std::nullopt,
                                           [this] { post([this] { bring_forward(); }); });
    if (!primary) {
      std::fprintf(stderr, "%s: running without a single-instance guarantee\n", primary.error().c_str());
      std::fflush(stderr);
    } else if (!*primary) {
      return 0;  // the running instance has come forward: nothing of ours was opened
    }
  }
  auto assets = [server = embedded_asset_server(context_.assets)](std::string_view path) {
    return serve_guarded(server, path);
  };
  if (auto r = native_->start(context_, data_store(), std::move(assets)); !r)
    return std::unexpected(r.error());

  // Before any window exists, so a plug-in that fails ends the run with nothing shown.
  for (const auto& plugin : router_.plugins()) {
    if (!plugin.init) continue;
    Result<void> r;
    // If `init` throws, `r` still holds its initial success, so the error has to be set here.
    if (!run_guarded("a plug-in's initialisation", [&] { r = plugin.init(app_); }))
      r = std::unexpected(std::string("it threw"));
    if (!r) return std::unexpected("plugin " + plugin.name + " failed to initialise: " + r.error());
  }

  open_windows();

  // The start-up callback runs once the loop is running, with the windows in place.
  poster_([this, weak = std::weak_ptr<Runtime*>(alive_)] {
    if (weak.expired()) return;  // the loop never ran: nothing to start
    run_setup();
  });

  running_ = true;
  // With no window there would be no last close to end the loop, so it is not entered.
  if (windows_.empty()) exit(0);
  else native_->run_loop();
  // Pages first, while their windows are still there, then the windows themselves.
  release_pages();
  drop_tray_icons();
  windows_.clear();
  closed_.clear();
  {
    std::lock_guard lock(labels_mutex_);
    labels_.clear();
  }
  if (restart_) {
    // Comes back only on failure, with the reason; the lines below are therefore the failure path.
    const auto why = native_->relaunch(launch_);
    std::fprintf(stderr, "unable to restart: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  return exit_code_;
}

// The application handle forwards to the runtime.

const Context& App::context() const { return runtime_->context(); }
const Installation& App::installation() const { return runtime_->installation(); }
Result<std::filesystem::path> App::data_dir() const { return runtime_->data_dir(); }
std::vector<ServedCommand> App::served_commands() const { return runtime_->router().served(); }
bool App::on_main_thread() const { return runtime_->on_main_thread(); }
bool App::has_window(std::string_view label) const { return runtime_->has_window(label); }
std::vector<std::string> App::window_labels() const { return runtime_->window_labels(); }
// Main thread only, as the lookup in the runtime refuses other threads; the pointer is not the
// caller's to delete.
Result<WindowView*> App::window(std::string_view label) {
  auto window = runtime_->window(label);
  if (!window) return std::unexpected(window.error());
  return *window;
}
Result<void> App::clear_browsing_data(std::string_view label) { return runtime_->clear_browsing_data(label); }
Result<void> App::show_window(std::string_view label) { return runtime_->show_window(label); }
void App::exit(int code) { runtime_->exit(code); }
void App::restart() { runtime_->restart(); }
void App::post(std::function<void()> fn) const { runtime_->post(std::move(fn)); }

Result<void> App::emit(std::string_view event, Json payload) { return emit_to({}, event, std::move(payload)); }

// A name that fails the check is returned as an error and nothing is sent.
Result<void> App::emit_to(std::string_view target, std::string_view event, Json payload) {
  if (!valid_event_name(event)) return std::unexpected(invalid_event_name(event));
  runtime_->events().emit(Event{std::string(event), std::move(payload), std::string(target)});
  return {};
}

Result<ListenerId> App::listen(std::string_view event, EventHandler handler) {
  if (!valid_event_name(event)) return std::unexpected(invalid_event_name(event));
  // An empty handler is refused now, when the caller can see the error, not at the first event.
  if (!handler) return std::unexpected(std::string("an event listener needs a handler"));
  return runtime_->events().listen_native(std::string(event), std::move(handler));
}

// Passes 0 where a page's listener passes its webview_id.
void App::unlisten(std::string_view event, ListenerId id) { runtime_->events().unlisten(id, event, 0); }

// The listener is registered under the calling page's window label and webview_id, and
// `unlisten_page` passes the same webview_id to remove it.
Result<ListenerId> App::listen_page(EventSource source, const Caller& page, std::string event, Channel channel) {
  if (!valid_event_name(event)) return std::unexpected(invalid_event_name(event));
  return runtime_->events(source).listen_page(std::move(event), page.window_label, page.webview_id, std::move(channel));
}

void App::unlisten_page(EventSource source, const Caller& page, std::string_view event, ListenerId id) {
  runtime_->events(source).unlisten(id, event, page.webview_id);
}

Result<void> App::set_window_menu(std::string_view label, std::optional<Menu> menu, MenuHandler chosen) {
  auto window = runtime_->window(label);
  if (!window) return std::unexpected(window.error());
  // Only a menu that is present is checked; an absent one goes on to the window as it is. A menu
  // that fails the check never reaches the window.
  if (menu)
    if (auto ok = check_menu(*menu); !ok) return ok;
  return (*window)->set_menu(std::move(menu), std::move(chosen));
}

Result<void> App::popup_menu(std::string_view label, Menu menu, std::optional<MenuPoint> at, MenuHandler chosen) {
  auto window = runtime_->window(label);
  if (!window) return std::unexpected(window.error());
  if (auto ok = check_menu(menu); !ok) return ok;
  return (*window)->popup_menu(std::move(menu), at, std::move(chosen));
}

// Success means only that the window was found and given the command; the edit itself reports
// nothing back.
Result<void> App::edit_in_window(std::string_view label, std::string_view command) {
  auto window = runtime_->window(label);
  if (!window) return std::unexpected(window.error());
  (*window)->edit(command);
  return {};
}

std::vector<Monitor> App::monitors() const { return runtime_->native().monitors(); }
std::optional<Monitor> App::primary_monitor() const { return runtime_->native().primary_monitor(); }
std::optional<Monitor> App::monitor_at(PhysicalPosition point) const { return runtime_->native().monitor_at(point); }
Result<PhysicalPosition> App::cursor_position() const { return runtime_->native().cursor_position(); }
Result<std::filesystem::path> App::standard_dir(StandardDir dir) const { return runtime_->native().standard_dir(dir); }
bool App::has_application_menu() const { return runtime_->native().has_application_menu(); }
Result<RgbaImage> App::decode_image(std::span<const std::uint8_t> bytes) const {
  return runtime_->native().decode_image(bytes);
}
Result<RgbaImage> App::read_image(const std::filesystem::path& path) const {
  return runtime_->native().read_image(path);
}

}  // namespace shell
