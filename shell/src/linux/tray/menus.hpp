#pragma once
// The tray menu twice over: exported to tray hosts as com.canonical.dbusmenu, and as a GTK
// menu for the XEmbed fallback and for hosts that ask the item to open its own menu.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../gobject.hpp"
#include "shell/tray.hpp"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;
typedef struct _GtkWidget GtkWidget;

namespace shell::gtk::tray {

// Empty or repeated item ids are refused: menu events name the item by its id.
Result<void> check_menu(const Menu& menu);

// Receives the id of the item chosen; runs inside a toolkit callback, so it should only
// queue work.
using ChosenFn = std::function<void(const std::string& item_id)>;

class DbusMenu {
 public:
  // Exports the menu at object_path on the session bus.
  DbusMenu(const std::string& object_path, const Menu& menu, ChosenFn chosen);
  ~DbusMenu();
  bool set_item_text(std::string_view item_id, const std::string& text);

  struct Entry;

 private:
  GObjectPtr<DbusmenuMenuitem> root_;
  GObjectPtr<DbusmenuServer> server_;  // released first: it leaves the bus before the items go
  ChosenFn chosen_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

class PopupMenu {
 public:
  PopupMenu(const Menu& menu, ChosenFn chosen);
  ~PopupMenu();
  bool set_item_text(std::string_view item_id, const std::string& text);
  // Opens at the pointer, or at the given root-window position.
  void open_at_pointer();
  void open_at(int x, int y);

  struct Entry;

 private:
  GObjectPtr<GtkWidget> menu_;
  ChosenFn chosen_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace shell::gtk::tray
