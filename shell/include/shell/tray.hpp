#pragma once
// Status icons in the desktop's tray area, each with an image, a tooltip and a menu. Free of
// toolkit types; each platform implements TrayIcon in its own folder and makes them through
// platform::Native::create_tray_icon. Applications reach
// icons through App (shell/app.hpp), which keeps them until the application ends.
//
// Thread rules: a TrayIcon is created, changed and destroyed on the main thread (the thread
// that runs the default GLib main context on Linux). Calls from any other thread change
// nothing and return an error. The handlers run on the main thread, from the event loop,
// never inside one of the calls below.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/image.hpp"
#include "shell/ipc.hpp"

namespace shell {

struct MenuSeparator {};
struct MenuItem {
  std::string id;  // reported to the menu handler when the item is chosen
  std::string text;
  bool enabled = true;  // a disabled item cannot be chosen and reports nothing
  std::optional<bool> checked{};  // set: a check item, shown ticked or not
  // A key combination shown beside the text, e.g. "Ctrl+Shift+S"; empty: none.
  std::string accelerator{};
  RgbaImage icon{};  // shown before the text; none when empty
  // Set: the item opens this menu instead of being chosen (its id is then not reported).
  bool submenu = false;
  std::vector<std::variant<MenuItem, MenuSeparator>> entries{};
};
using MenuEntry = std::variant<MenuItem, MenuSeparator>;
using Menu = std::vector<MenuEntry>;  // shown in this order

// A place over a window, in logical pixels from its page's top left corner.
struct MenuPoint {
  int x = 0;
  int y = 0;
};

enum class PointerKind { click, double_click, enter, move, leave };
enum class PointerButton { left, right, middle };
enum class ButtonState { down, up };

struct PointerEvent {
  PointerKind kind = PointerKind::click;
  PointerButton button = PointerButton::left;  // meaningful for click and double_click
  ButtonState state = ButtonState::up;         // meaningful for click
};

using MenuHandler = std::function<void(std::string_view item_id)>;
using PointerHandler = std::function<void(const PointerEvent&)>;

struct TrayIconSpec {
  std::string id;  // unique among this process's tray icons
  RgbaImage image;
  // A template image is a shape whose colour the platform chooses to match the tray area
  // (only its alpha counts).
  bool template_image = false;
  // A themed icon that tray hosts may draw instead of the image, found in icon_theme_path
  // (a directory laid out like /usr/share/icons). Name a template image's "-symbolic" icon
  // here: hosts that draw themed icons recolour it to the panel's own text colour, which no
  // application can know. Empty: the image only.
  std::string icon_name;
  std::string icon_theme_path;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = false;  // otherwise the menu opens on a right click only
  std::string title{};              // the item's name in tray hosts; empty: the application's
  // Set: the menu's events go to this icon's on_menu only, never to the application's
  // menu-event listeners (an icon a page made, whose item ids the page chose).
  bool private_menu = false;
  MenuHandler on_menu;              // the chosen item's id
  PointerHandler on_pointer;        // this icon's pointer events
};

// A live icon. It stays shown until destroyed; creating it never fails for a missing tray
// host: the icon appears when one starts.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;

  virtual const std::string& id() const = 0;
  virtual Result<void> set_image(RgbaImage image) = 0;
  virtual Result<void> set_template(bool template_image) = 0;
  virtual Result<void> set_icon_name(std::string icon_name) = 0;  // empty: the image only
  virtual Result<void> set_tooltip(std::string tooltip) = 0;
  // Fails when the menu has no item with this id.
  virtual Result<void> set_item_text(std::string_view item_id, std::string text) = 0;
  // Replaces the whole menu (the old one stays on an error).
  virtual Result<void> set_menu(Menu menu) = 0;
  virtual Result<void> set_title(std::string title) = 0;  // empty: the application's name
  // A hidden icon stays registered but tray hosts do not show it.
  virtual Result<void> set_visible(bool visible) = 0;
  virtual Result<void> set_menu_on_left_click(bool on_left_click) = 0;
  // Tells the user in a desktop notification while no tray shows this icon (a desktop without
  // a tray host); does nothing while one does. For news the icon itself would have shown.
  virtual Result<void> notify_unseen(std::string summary, std::string body) = 0;

 protected:
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
};

}  // namespace shell
