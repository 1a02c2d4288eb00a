/*
 * Runs the application on GTK and WebKitGTK. Builder::run() initialises GTK, puts app_plugin()
 * ahead of the caller's plugins and drives one Runtime. Runtime::run() prepares the web context,
 * initialises the plugins, creates the windows and enters the loop; the start-up callback is
 * posted to that loop, and pages load only after it. Calls from a page pass through the dispatcher
 * to a plugin's or the application's handler, which gets the App handle, and App forwards back to
 * the Runtime. Windows, flags and counters carry no lock and belong to the main thread.
 */
#include "runtime.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtk/gtk.h>

#include "../assets.hpp"
#include "../paths.hpp"
#include "main_thread.hpp"

namespace shell {

using native::GObjectPtr;

namespace {

// argv of this process, for a restart in place.
std::vector<std::string> own_arguments() {
  // The kernel ends each argument with a NUL byte, so "app\0-x\0" gives "app" and "-x". An empty
  // argument is kept as an empty string.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t pos = 0; pos < all.size();) {
    auto end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, pos, end - pos);
    pos = end + 1;
  }
  return args;
}

[[noreturn]] void exec_self() {
  auto args = own_arguments();
  std::vector<char*> argv;
  // These pointers reach into args, which must stay unchanged until execv; the list has to end
  // with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv returns only when it fails, so what follows is the error path.
  execv("/proc/self/exe", argv.data());
  std::perror("unable to restart: execv /proc/self/exe");
  std::_Exit(1);
}

}  // namespace

Runtime::Runtime(Context context, std::vector<Plugin> plugins, AppCommandHandler handler,
                 std::shared_ptr<const States> states, SetupFn setup)
    : context_(std::move(context)), app_(*this, std::move(states)), plugins_(std::move(plugins)), setup_(std::move(setup)) {
  // The handlers capture this and use app_ in place, which holds because a Runtime can be neither
  // copied nor moved.
  dispatcher_.access = context_.access;
  for (const auto& p : plugins_)
    if (p.handler) dispatcher_.plugins.emplace_back(p.name, [this, serve = p.handler](Invoke& call) { return serve(app_, call); });
  if (handler) dispatcher_.handler = [this, serve = std::move(handler)](Invoke& call) { return serve(app_, call); };
}

Runtime::~Runtime() {
  // The windows go while the members their callbacks reach through this, such as dispatcher_,
  // still exist.
  hosts_.clear();
  closed_hosts_.clear();
}

native::WebViewHost* Runtime::find(std::string_view label) const {
  for (const auto& h : hosts_)
    if (h->label() == label) return h.get();
  return nullptr;
}

// The development server overrides every window's own page. Otherwise a page containing "://" is
// used as written, and "index.html" becomes the asset origin followed by "/index.html".
std::string Runtime::start_uri(const WindowSettings& w) const {
  if (context_.dev_server_url) return *context_.dev_server_url;
  if (w.start_page.find("://") != std::string::npos) return w.start_page;
  auto path = w.start_page;
  if (!path.starts_with('/')) path.insert(0, "/");
  return std::string(kAssetOrigin) + path;
}

// Answers one request of the asset scheme. A missing asset and a failed decompression both end the
// request with a not-found error carrying the reason.
void Runtime::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Runtime*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = find_asset(self->context_.assets, path ? path : "");
  auto fail = [request](const std::string& why) {
    native::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
  };
  if (!asset) return fail(std::string("no such asset: ") + (path ? path : ""));
  auto body = brotli_decompress(asset->brotli);
  if (!body) return fail(body.error());
  // The decompressed text is handed to GLib, which frees it with the stream.
  auto owned = std::make_unique<std::string>(std::move(*body));
  const auto size = static_cast<gint64>(owned->size());
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
      g_bytes_new_with_free_func(owned->data(), owned->size(),
                                 [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
                                 owned.get()),
      &g_bytes_unref);
  // The GBytes free function now owns the string; keeping it here too would free it twice.
  owned.release();
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(asset->mime).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void Runtime::window_closed(native::WebViewHost& host) {
  for (auto it = hosts_.begin(); it != hosts_.end(); ++it)
    if (it->get() == &host) {
      // Freed after the loop: this runs inside the host's own signal handler.
      closed_hosts_.push_back(std::move(*it));
      hosts_.erase(it);
      break;
    }
  // Once exit() has cleared running_, a window that closes later must not replace the chosen code:
  // after exit(3) the status stays 3.
  if (hosts_.empty() && running_) exit(0);
}

// The label only has to name an open window: the clear empties the data manager that all windows
// share. Success means that the clear has begun, not that it has finished.
Result<void> Runtime::clear_browsing_data(std::string_view label) {
  if (!on_main_thread()) return std::unexpected(std::string("clear_browsing_data must be called on the main thread"));
  if (!find(label)) return std::unexpected("no webview window labelled " + std::string(label));
  ++pending_clears_;
  // The callback may run after the runtime is gone, so it gets a heap copy of the weak pointer
  // instead of this.
  auto weak = std::make_unique<std::weak_ptr<Runtime*>>(alive_);
  webkit_website_data_manager_clear(
      data_manager_.get(), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Taken back first, so the copy is freed on every path.
        std::unique_ptr<std::weak_ptr<Runtime*>> weak(static_cast<std::weak_ptr<Runtime*>*>(data));
        GError* raw = nullptr;
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw);
        native::GErrorPtr error(raw);  // a failed clear is not reported: it is best effort
        if (auto alive = weak->lock()) {
          Runtime* self = *alive;
          // A failed clear counts down as well, or the first pages would wait for ever.
          --self->pending_clears_;
          self->start_pages_when_ready();
        }
      },
      weak.release());
  return {};
}

// Called after the start-up callback and after each clear; the last of them to finish loads the
// pages. With two clears begun in the callback, the calls see counts of 2, 1 and 0, and only the
// third one loads.
void Runtime::start_pages_when_ready() {
  // Pages load only once the start-up callback has run and every clear it started is done, so
  // the first page never sees data that was meant to be gone.
  if (pages_started_ || !setup_done_ || pending_clears_ > 0) return;
  // Set for good, so a clear made later does not load the start pages again.
  pages_started_ = true;
  // A window closed in the meantime is no longer found and is skipped.
  for (const auto& w : context_.windows)
    if (auto* host = find(w.label)) host->load(start_uri(w));
}

// The last code given wins, but the loop is told to quit only once, because running_ is cleared
// first.
void Runtime::exit(int code) {
  exit_code_ = code;
  if (running_) {
    running_ = false;
    gtk_main_quit();
  }
}

// Only marks the restart and ends the loop; run() replaces the process after the windows are
// destroyed.
void Runtime::restart() {
  restart_ = true;
  exit(0);
}

Result<int> Runtime::run() {
  auto data_dir = data_dir_for(context_.identifier, process_env());
  if (!data_dir) return std::unexpected(data_dir.error());
  const auto data = (*data_dir / "webview").string();
  const auto cache = (*data_dir / "webview-cache").string();
  data_manager_.reset(WEBKIT_WEBSITE_DATA_MANAGER(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr)));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
  // WebKit needs this set before the context starts its first web process.
  webkit_web_context_set_sandbox_enabled(web_context_.get(), TRUE);

  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), serve_asset, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // Plugins initialise in list order before any window exists, so has_window() is false for them.
  // The first failure abandons the start.
  for (auto& p : plugins_)
    if (p.init)
      if (auto r = p.init(app_); !r) return std::unexpected("plugin " + p.name + " failed to initialise: " + r.error());

  for (const auto& w : context_.windows)
    hosts_.push_back(std::make_unique<native::WebViewHost>(
        w, context_, web_context_.get(),
        [this](Invoke& call, const CallSite& site) { dispatcher_.dispatch(call, site); },
        [this](native::WebViewHost& host) { window_closed(host); }));
  for (auto& h : hosts_) h->present();

  // The start-up callback runs once the loop is running, with the windows in place.
  native::post_to_main([this, weak = std::weak_ptr<Runtime*>(alive_)] {
    if (weak.expired()) return;  // the loop never ran: nothing to start
    if (setup_) {
      if (auto r = setup_(app_); !r) {
        std::fprintf(stderr, "error in the start-up callback (setup): %s\n", r.error().c_str());
        // _Exit skips destructors and exit handlers, so the message is flushed by hand.
        std::fflush(stderr);
        std::_Exit(101);
      }
    }
    setup_done_ = true;
    start_pages_when_ready();
  });

  running_ = true;
  if (hosts_.empty()) exit(0);
  else gtk_main();
  // With the loop over, no host is inside its own signal handler, so closed ones can be freed too.
  hosts_.clear();
  closed_hosts_.clear();
  if (restart_) {
    // A successful execv runs no destructors, so the context and its data manager are released
    // here, after the windows that use them.
    web_context_.reset();
    data_manager_.reset();
    exec_self();
  }
  return exit_code_;
}

// The application handle forwards to the runtime.

const Context& App::context() const { return runtime_->context(); }

Result<std::filesystem::path> App::data_dir() const { return data_dir_for(context().identifier, process_env()); }

bool App::on_main_thread() const { return runtime_->on_main_thread(); }

// Off the main thread the answer is false even for an open window, since the window list has no
// lock.
bool App::has_window(std::string_view label) const { return on_main_thread() && runtime_->find(label) != nullptr; }

Result<void> App::clear_browsing_data(std::string_view label) { return runtime_->clear_browsing_data(label); }

Result<void> App::show_window(std::string_view label) {
  if (!on_main_thread()) return std::unexpected(std::string("show_window must be called on the main thread"));
  auto* host = runtime_->find(label);
  if (!host) return std::unexpected("no webview window labelled " + std::string(label));
  host->present();
  return {};
}

// Off the main thread the request is dropped without an error; restart() does the same.
void App::exit(int code) {
  if (on_main_thread()) runtime_->exit(code);
}

void App::restart() {
  if (on_main_thread()) runtime_->restart();
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// Moves the plugins, handler, states and callback out of the builder, so a builder serves for one
// run.
Result<int> Builder::run(Context context) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string(kNoDisplay));
  std::vector<Plugin> plugins{app_plugin()};
  for (auto& p : plugins_) plugins.push_back(std::move(p));
  auto states = std::make_shared<const Runtime::States>(std::move(states_));
  // The Runtime takes the thread that constructs it as the main thread, so this must be the thread
  // that initialised GTK.
  Runtime runtime(std::move(context), std::move(plugins), std::move(handler_), std::move(states), std::move(setup_));
  return runtime.run();
}

// More than a query: it initialises GTK when a display can be opened.
bool display_available() { return gtk_init_check(nullptr, nullptr); }

}  // namespace shell
