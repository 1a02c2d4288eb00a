#pragma once
// Status icons in the desktop's tray area, each with an image, a tooltip and a menu. Free of
// toolkit types; each platform implements TrayIcon in its own folder.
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

#include "shell/ipc.hpp"

namespace shell {

// 8-bit RGBA, rows top to bottom, no padding, colour not premultiplied by alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  bool well_formed() const { return pixels.size() == std::size_t{width} * height * 4 && width > 0 && height > 0; }
};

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
  static Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const;

  Result<void> set_image(RgbaImage image);
  Result<void> set_template(bool template_image);
  Result<void> set_tooltip(std::string tooltip);
  // Fails when the menu has no item with this id.
  Result<void> set_item_text(std::string_view item_id, std::string text);

  struct Native;  // per platform
  // Only create() can make the key, so only it constructs icons.
  class Key {
    friend class TrayIcon;
    explicit Key() = default;
  };
  TrayIcon(Key, std::unique_ptr<Native> native);

 private:
  std::unique_ptr<Native> native_;
};

}  // namespace shell
