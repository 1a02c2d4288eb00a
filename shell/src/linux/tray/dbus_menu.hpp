#pragma once
// A menu exported to tray hosts as com.canonical.dbusmenu. Items may be check items, carry an
// accelerator and an icon, or open a submenu.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../gobject.hpp"
#include "../gtk_menu.hpp"
#include "shell/tray.hpp"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace shell::gtk::tray {

class DbusMenu {
 public:
  // Exports the menu at object_path on the session bus.
  DbusMenu(const std::string& object_path, const Menu& menu, ChosenFn chosen);
  ~DbusMenu();
  bool set_item_text(std::string_view item_id, const std::string& text);
  // Shows another menu at the same path; hosts are told the layout changed.
  void set_menu(const Menu& menu);

  struct Entry;

 private:
  GObjectPtr<DbusmenuMenuitem> root_;
  GObjectPtr<DbusmenuServer> server_;  // released first: it leaves the bus before the items go
  ChosenFn chosen_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace shell::gtk::tray
