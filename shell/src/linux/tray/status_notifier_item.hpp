#pragma once
// One org.kde.StatusNotifierItem object exported on a D-Bus connection. It answers the
// properties tray hosts read and turns their method calls into clicks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "../gobject.hpp"
#include "shell/tray.hpp"

namespace shell::gtk::tray {

struct ItemProperties {
  std::string id;
  std::string title;
  std::string menu_path;
  bool item_is_menu = false;  // false: a left click sends Activate, the menu opens on a right click
  std::string icon_theme_path;  // where hosts look up the icon name
};

// A pixmap as hosts read it: ARGB32 in network byte order.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// Called for Activate (left), SecondaryActivate (middle) and ContextMenu (right), with the
// screen position the host gave.
using ItemClickFn = std::function<void(PointerButton button, int x, int y)>;

class StatusNotifierItem {
 public:
  static Result<std::unique_ptr<StatusNotifierItem>> export_on(GDBusConnection* bus, std::string object_path,
                                                                ItemProperties properties, std::string icon_name,
                                                                Pixmap pixmap, std::string tooltip,
                                                                ItemClickFn clicked);
  ~StatusNotifierItem();

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit StatusNotifierItem(Key) {}

  const std::string& object_path() const { return path_; }
  void set_pixmap(Pixmap pixmap);         // emits NewIcon
  void set_icon_name(std::string name);   // emits NewIcon
  void set_tooltip(std::string tooltip);  // emits NewToolTip
  void set_title(std::string title);      // emits NewTitle
  // Passive items are kept out of sight by tray hosts; emits NewStatus.
  void set_active(bool active);
  void set_item_is_menu(bool item_is_menu);  // hosts read it when they next open the item

  // For the GDBus vtable.
  GVariant* property(const char* name) const;
  void call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);

 private:
  void emit(const char* signal, GVariant* parameters = nullptr);

  GObjectPtr<GDBusConnection> bus_;
  std::string path_;
  ItemProperties properties_;
  std::string icon_name_;
  Pixmap pixmap_;
  std::string tooltip_;
  bool active_ = true;
  ItemClickFn clicked_;
  Scoped registration_;
};

}  // namespace shell::gtk::tray
