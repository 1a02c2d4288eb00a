#pragma once
// What the shell's rules need from a platform: a loop on the main thread, windows with a
// webview, a browsing-data store, tray icons, and where the application is installed. One implementation
// per platform (shell/src/linux/ for GTK + WebKitGTK), chosen at build time; the rules in
// shell/src/core/ are written once against this interface.
//
// Thread rules: post() may be called from any thread; everything else runs on the main thread.
// No callback given to the platform may throw: the core wraps each in its error boundary.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/context.hpp"
#include "shell/installation.hpp"
#include "shell/ipc.hpp"
#include "shell/tray.hpp"

namespace shell::platform {

// One served file: its content type and its bytes.
struct AssetResponse {
  std::string mime;
  std::string body;
};
// Answers a request on the shell's asset scheme with the path of its URL.
using AssetServer = std::function<Result<AssetResponse>(std::string_view path)>;

struct WindowEvents {
  // A page call, with where it came from. The call must be answered (or dropped, which
  // rejects it) by the receiver.
  std::function<void(Invoke&, const CallSite&)> call;
  // The user closed the window; the platform object is destroyed by its owner afterwards.
  std::function<void()> closed;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void load(const std::string& uri) = 0;
  // Shows the window, unminimises it and gives it the keyboard focus.
  virtual void present() = 0;
  // Removes every kind of browsing data of this window's webview; `done` runs on the main
  // thread when it has finished (possibly after the window is gone).
  virtual void clear_browsing_data(std::function<void(Result<void>)> done) = 0;
  // Unique for the life of the process.
  virtual std::uint64_t webview_id() const = 0;
};

// Where persistent browsing data lives; no directory means a store that lasts for this run only.
struct DataStore {
  std::optional<std::filesystem::path> data_dir;
};

// Where this process was started from, resolved once at start.
struct Launch {
  Installation installation;
  std::vector<std::string> arguments;  // argv, program name first
};

class Native {
 public:
  virtual ~Native() = default;

  // The application data directory for an identifier, by the platform's rules.
  virtual Result<std::filesystem::path> data_dir(std::string_view identifier) const = 0;
  virtual Launch locate_installation() const = 0;
  // Replaces this process with the installed program (the bundle's executable when there is
  // a bundle: after an update that is the new file), with the same arguments. Returns only
  // on failure, with the reason.
  virtual std::string relaunch(const Launch& launch) = 0;

  // Makes this process the one running instance of `identifier` for this user: true when it
  // is; false when another instance runs, which has then been asked to bring its window
  // forward (this process should end). `bring_forward` runs on the main thread whenever a later
  // launch asks this instance to come forward. An error means uniqueness cannot be kept here.
  virtual Result<bool> claim_instance(const std::string& identifier,
                                      const std::optional<std::filesystem::path>& data_dir,
                                      std::function<void()> bring_forward) = 0;
  // Prepares the web engine: the browsing-data store and the asset scheme.
  virtual Result<void> start(const Context& context, const DataStore& store, AssetServer assets) = 0;
  virtual std::unique_ptr<Window> create_window(const WindowSettings& settings, const Context& context,
                                                WindowEvents events) = 0;
  // Runs the main loop until quit_loop().
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
  // Any thread. Queues fn to run once on the main loop, never inline.
  virtual void post(std::function<void()> fn) = 0;

  // A tray icon in the desktop's tray area (shell/tray.hpp tells its rules).
  virtual Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) = 0;
};

// Whether a display can be opened (initialises the toolkit when it can).
bool display_available();

}  // namespace shell::platform
