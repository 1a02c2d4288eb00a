#pragma once
// Status icons in the desktop's tray area, each with an image, a tooltip and a menu. Free of
// toolkit types; each platform implements TrayIcon in its own folder. Applications reach
// icons through App (shell/app.hpp), which keeps them until the application ends.
//
// Thread rules: a TrayIcon is created, changed and destroyed on the main thread (the thread
// that runs the default GLib main context on Linux). Calls from any other thread change
// nothing and return an error. The handlers run on the main thread, from the event loop,
// never inside one of the calls below.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/image.hpp"
#include "shell/ipc.hpp"

namespace shell {

struct MenuItem {
  std::string id;  // reported to the menu handler when the item is chosen
  std::string text;
  bool enabled = true;  // a disabled item cannot be chosen and reports nothing
};
struct MenuSeparator {};
using MenuEntry = std::variant<MenuItem, MenuSeparator>;
using Menu = std::vector<MenuEntry>;  // shown in this order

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
  MenuHandler on_menu;              // the chosen item's id
  PointerHandler on_pointer;        // this icon's pointer events
};

// A live icon. It stays shown until destroyed; creating it never fails for a missing tray
// host: the icon appears when one starts.
class TrayIcon {
 public:
  // The platform's icon; an error for a malformed image or menu, or an id already shown.
  static Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec);
  virtual ~TrayIcon() = default;

  virtual const std::string& id() const = 0;
  virtual Result<void> set_image(RgbaImage image) = 0;
  virtual Result<void> set_template(bool template_image) = 0;
  virtual Result<void> set_icon_name(std::string icon_name) = 0;  // empty: the image only
  virtual Result<void> set_tooltip(std::string tooltip) = 0;
  // Fails when the menu has no item with this id.
  virtual Result<void> set_item_text(std::string_view item_id, std::string text) = 0;

 protected:
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
};

}  // namespace shell
