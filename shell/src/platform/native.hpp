#pragma once
// What the shell's rules need from a platform: a loop on the main thread, windows with a
// webview, a browsing-data store, tray icons, and where the application is installed. One implementation
// per platform (shell/src/linux/ for GTK + WebKitGTK), chosen at build time; the rules in
// shell/src/core/ are written once against this interface.
//
// A backend only carries platform work: it forwards each page call as the text the bridge sent
// with a handle to reply through, the URL of each committed page, the kind of each permission
// request, the links of each drop and each navigation or new-window request (carrying out the
// core's verdict), and delivers channel batches. Reading, judging and answering calls, which
// navigation a drop leads to, and checking menus are the core's (page_calls.hpp,
// menu_rules.hpp), the same on every platform. testing/fake_platform.hpp is the shortest
// backend there is, for the core's tests.
//
// Thread rules: poster() and the function it returns may be used from any thread; everything
// else runs on the main thread. No callback given to the platform may throw: the core wraps
// each in its error boundary.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/context.hpp"
#include "shell/installation.hpp"
#include "shell/ipc.hpp"
#include "shell/media_policy.hpp"
#include "shell/post.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"
#include "navigation.hpp"

namespace shell::platform {

// One served file: its content type and its bytes.
struct AssetResponse {
  std::string mime;
  std::string body;
};
// Answers a request on the shell's asset scheme with the path of its URL.
using AssetServer = std::function<Result<AssetResponse>(std::string_view path)>;
// The answer to a path that names no asset, and to a page that may not load them: a page cannot
// tell the application's assets from none.
inline constexpr std::string_view kNoSuchAsset = "no such asset";

// The engine's means of answering one page call. Used and destroyed on the main thread; a
// handle destroyed without send() leaves the answer to the engine (the page's call fails).
class Reply {
 public:
  virtual ~Reply() = default;
  // Hands the reply text to the calling page; called at most once.
  virtual void send(const std::string& text) = 0;
};

struct WindowEvents {
  // A page call exactly as the bridge's isolated world sent it ("<document origin>\n<document
  // id>\n<request>"; empty when the message was not text), and the handle to answer it through.
  std::function<void(std::string_view stamped, std::unique_ptr<Reply> reply)> call;
  // A page committed in the webview (the URL now owning the frame; empty when it has none).
  std::function<void(std::string_view url)> committed;
  // The page asks for media or device access; true allows. Every request is answered at once
  // by this, never by a prompt or the engine's default.
  std::function<bool(grants::MediaRequest kind)> permission;
  // Links (or text) the user dropped on the webview, before the engine acts on the drop.
  std::function<void(std::vector<std::string> links)> dropped;
  // The page or the user asks to go somewhere; the verdict is carried out by the window
  // (open_outside: the window hands the URL to the desktop's browser and stays). A new window
  // is never opened, whatever the verdict.
  std::function<NavigationVerdict(const NavigationRequest& request)> navigate;
  // Whether what the webview shows may load the application's assets (the asset scheme); any
  // other page is answered kNoSuchAsset. The engine names the webview that asks, not the frame.
  std::function<bool()> may_load_assets;
  // The user closed the window; the platform object is destroyed by its owner afterwards.
  std::function<void()> closed;
};

// A window with one webview: what the application reads of it (WindowView), and what the core
// has the engine do.
class Window : public WindowView {
 public:
  virtual void load(const std::string& uri) = 0;
  // Shows the window, unminimises it and gives it the keyboard focus.
  virtual void present() = 0;
  // Removes every kind of browsing data of this window's webview; `done` runs on the main
  // thread when it has finished (possibly after the window is gone).
  virtual void clear_browsing_data(std::function<void(Result<void>)> done) = 0;
  // Unique for the life of the process.
  virtual std::uint64_t webview_id() const = 0;
  // Hands a batch of channel messages (JSON text) to the bridge of the document `document`
  // (the id its calls carry). The bridge drops a batch meant for another document, as when the
  // window has moved on before the batch arrived.
  virtual void deliver_channels(const std::string& document, const std::string& batch) = 0;
  // Shows `menu` as this window's menu bar, replacing any; none removes the bar. `chosen` gets
  // the id of each item chosen, on the main thread from the event loop. The menus handed here
  // and to popup_menu have had their ids checked.
  virtual Result<void> set_menu(std::optional<Menu> menu, MenuHandler chosen) {
    (void)menu, (void)chosen;
    return std::unexpected(std::string(kNoMenus));
  }
  // Opens `menu` over this window: at `at` (logical pixels from the top left of the page)
  // or, without it, at the pointer.
  virtual Result<void> popup_menu(Menu menu, std::optional<MenuPoint> at, MenuHandler chosen) {
    (void)menu, (void)at, (void)chosen;
    return std::unexpected(std::string(kNoMenus));
  }
  // Runs an editing command of the page ("Cut", "Copy", "Paste", "SelectAll", "Undo", "Redo").
  virtual void edit(std::string_view command) { (void)command; }
  static constexpr std::string_view kNoMenus = "this window shows no menus";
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

  // Opens the desktop's display for the application `identifier`, the name by which the desktop
  // matches its windows to its desktop entry; false when no display can be opened. Reads
  // first what the launcher handed this process (the toolkit clears some of it). Called once,
  // before anything else that needs the display.
  virtual bool open_display(const std::string& identifier) = 0;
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
  // Any thread. The main loop's poster; it stays usable after this object is gone (a reply
  // from a worker thread may come late), then doing nothing harmful.
  virtual PostToMain poster() const = 0;

  // A tray icon in the desktop's tray area (shell/tray.hpp tells its rules); an error for a
  // malformed image or an id already shown. Its id and its menu's ids have been checked.
  virtual Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) = 0;

  // The desktop's monitors, the primary one (none where the desktop names none), the one
  // holding a point given in physical pixels, and the pointer's position (an error where the
  // platform does not tell it).
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::optional<Monitor> monitor_at(PhysicalPosition point) const = 0;
  virtual Result<PhysicalPosition> cursor_position() const = 0;
  // A per-user directory by the platform's rules; an error when it is not set.
  virtual Result<std::filesystem::path> standard_dir(StandardDir dir) const = 0;
  // An encoded image (PNG, JPEG, ICO, ... whatever the platform reads) as RGBA pixels.
  virtual Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) const = 0;
  virtual Result<RgbaImage> read_image(const std::filesystem::path& path) const = 0;
  // Whether the platform has one menu for the whole application (not one per window).
  virtual bool has_application_menu() const = 0;
};

// Whether a display can be opened (initialises the toolkit when it can).
bool display_available();
// This build's platform.
std::unique_ptr<Native> make_native();

}  // namespace shell::platform
