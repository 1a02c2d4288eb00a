#include "menus.hpp"

#include <set>

#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace shell::gtk::tray {

namespace {
// dbusmenu labels mark the access key with an underscore; a literal one is doubled.
std::string dbusmenu_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}
}  // namespace

Result<void> check_menu(const Menu& menu) {
  std::set<std::string_view> seen;
  for (const auto& entry : menu) {
    const auto* item = std::get_if<MenuItem>(&entry);
    if (!item) continue;
    if (item->id.empty()) return std::unexpected(std::string("tray menu item without an id"));
    if (!seen.insert(item->id).second)
      return std::unexpected("tray menu item id \"" + item->id + "\" is used twice");
  }
  return {};
}

struct DbusMenu::Entry {
  std::string id;
  GObjectPtr<DbusmenuMenuitem> item;
  const ChosenFn* chosen = nullptr;
  Scoped activated;
};

DbusMenu::DbusMenu(const std::string& object_path, const Menu& menu, ChosenFn chosen)
    : root_(dbusmenu_menuitem_new()), server_(dbusmenu_server_new(object_path.c_str())), chosen_(std::move(chosen)) {
  for (const auto& entry : menu) {
    GObjectPtr<DbusmenuMenuitem> mi(dbusmenu_menuitem_new());
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      dbusmenu_menuitem_property_set(mi.get(), DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(item->text).c_str());
      dbusmenu_menuitem_property_set_bool(mi.get(), DBUSMENU_MENUITEM_PROP_ENABLED, item->enabled);
      auto e = std::make_unique<Entry>();
      e->id = item->id;
      e->item.reset(DBUSMENU_MENUITEM(g_object_ref(mi.get())));
      e->chosen = &chosen_;
      auto on_activated = +[](DbusmenuMenuitem* mi, guint, gpointer data) {
        const auto* e = static_cast<Entry*>(data);
        // Hosts may send events for items shown greyed out; those are not choices.
        if (!dbusmenu_menuitem_property_get_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
        (*e->chosen)(e->id);
      };
      e->activated = connect(mi.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated), e.get());
      entries_.push_back(std::move(e));
    } else {
      dbusmenu_menuitem_property_set(mi.get(), DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    }
    dbusmenu_menuitem_child_append(root_.get(), mi.get());
  }
  dbusmenu_server_set_root(server_.get(), root_.get());
}

// The server withdraws the menu from the bus when it goes, before the items.
DbusMenu::~DbusMenu() { entries_.clear(); }

bool DbusMenu::set_item_text(std::string_view item_id, const std::string& text) {
  for (const auto& e : entries_) {
    if (e->id != item_id) continue;
    dbusmenu_menuitem_property_set(e->item.get(), DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(text).c_str());
    return true;
  }
  return false;
}

struct PopupMenu::Entry {
  std::string id;
  GtkWidget* widget = nullptr;  // owned by the menu
  const ChosenFn* chosen = nullptr;
  Scoped activated;
};

PopupMenu::PopupMenu(const Menu& menu, ChosenFn chosen)
    : menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))), chosen_(std::move(chosen)) {
  for (const auto& entry : menu) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      widget = gtk_menu_item_new_with_label(item->text.c_str());
      gtk_widget_set_sensitive(widget, item->enabled);
      auto e = std::make_unique<Entry>();
      e->id = item->id;
      e->widget = widget;
      e->chosen = &chosen_;
      auto on_activate = +[](GtkMenuItem*, gpointer data) {
        const auto* e = static_cast<Entry*>(data);
        (*e->chosen)(e->id);
      };
      e->activated = connect(widget, "activate", G_CALLBACK(on_activate), e.get());
      entries_.push_back(std::move(e));
    } else {
      widget = gtk_separator_menu_item_new();
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
  }
  gtk_widget_show_all(menu_.get());
}

PopupMenu::~PopupMenu() {
  entries_.clear();
  gtk_widget_destroy(menu_.get());
}

bool PopupMenu::set_item_text(std::string_view item_id, const std::string& text) {
  for (const auto& e : entries_) {
    if (e->id != item_id) continue;
    gtk_menu_item_set_label(GTK_MENU_ITEM(e->widget), text.c_str());
    return true;
  }
  return false;
}

void PopupMenu::open_at_pointer() { gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), nullptr); }

void PopupMenu::open_at(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* root = gdk_get_default_root_window();
  if (!display || !root) return;
  // Asked over D-Bus there is no pointer event to open from; GTK wants one to take its grab
  // with, so a button press at the root window stands in.
  std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> trigger(gdk_event_new(GDK_BUTTON_PRESS), &gdk_event_free);
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(trigger.get(), gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_.get()), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger.get());
}

}  // namespace shell::gtk::tray
