#pragma once
// A menu as GTK shows it: opened over a window or at the pointer, or as a window's menu bar
// (and, for the tray, the XEmbed fallback's menu and the one hosts ask the item to open).
// Items may be check items, carry an accelerator and an icon, or open a submenu.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gobject.hpp"
#include "shell/tray.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace shell::gtk {

// Receives the id of the item chosen; runs inside a toolkit callback, so it should only
// queue work.
using ChosenFn = std::function<void(const std::string& item_id)>;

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

}  // namespace shell::gtk
