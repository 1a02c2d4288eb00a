#pragma once
// Menus twice over: exported to tray hosts as com.canonical.dbusmenu, and as GTK menus (the
// XEmbed fallback, hosts that ask the item to open its own menu, menus opened over a window,
// a window's menu bar). Items may be check items, carry an accelerator and an icon, or open a
// submenu.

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
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace shell::gtk::tray {

// Empty or repeated item ids are refused, at any depth: menu events name the item by its id.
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
  // Shows another menu at the same path; hosts are told the layout changed.
  void set_menu(const Menu& menu);

  struct Entry;

 private:
  GObjectPtr<DbusmenuMenuitem> root_;
  GObjectPtr<DbusmenuServer> server_;  // released first: it leaves the bus before the items go
  ChosenFn chosen_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

class PopupMenu {
 public:
  enum class Form { popup, bar };
  // A bar given an accelerator group binds the items' accelerators to their keys in the
  // window that group belongs to; otherwise accelerators are only shown.
  PopupMenu(const Menu& menu, ChosenFn chosen, Form form = Form::popup, GtkAccelGroup* keys = nullptr);
  ~PopupMenu();
  bool set_item_text(std::string_view item_id, const std::string& text);
  GtkWidget* widget() const { return menu_.get(); }
  // Opens at the pointer, or at the given root-window position, or at a place of a window.
  void open_at_pointer();
  void open_at(int x, int y);
  void open_over(GtkWidget* widget, int x, int y);

  struct Entry;

 private:
  GObjectPtr<GtkWidget> menu_;
  ChosenFn chosen_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace shell::gtk::tray
