/*
 * Builds a GTK menu or menu bar from a Menu description and reports the id of the item the user
 * activates. The constructor walks the description once, submenus included, and keeps one Entry
 * per item in a single flat list. The activate handlers hold raw pointers to those entries and,
 * through them, to chosen_, so both must keep their addresses while the handlers are connected.
 * The open functions only place and show the menu already built.
 */
#include "gtk_menu.hpp"

#include <gtk/gtk.h>

#include "menu_parts.hpp"

namespace shell::gtk {

namespace {
// Menu icons are drawn at the size of text.
GObjectPtr<GdkPixbuf> menu_icon(const RgbaImage& image) {
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_scale_simple(pixbuf_of(image).get(), 16, 16, GDK_INTERP_BILINEAR));
}
}  // namespace

// Kept on the heap because the activate handler holds its address while the list grows. The
// handler's holder comes last, so it is destroyed first and disconnects while the id is still
// alive.
struct PopupMenu::Entry {
  std::string id;
  GtkWidget* widget = nullptr;  // owned by the menu
  GtkWidget* label = nullptr;   // the item's text, inside it
  const ChosenFn* chosen = nullptr;
  Scoped activated;
};

namespace {
// Separators get no entry. A submenu's items are added before the item that opens it: File holding
// Open, followed by Quit, is stored as Open, File, Quit.
void add_gtk_entries(GtkWidget* shell, const Menu& menu, const ChosenFn* chosen, GtkAccelGroup* keys,
                     std::vector<std::unique_ptr<PopupMenu::Entry>>& entries) {
  for (const auto& entry : menu) {
    const auto* item = std::get_if<MenuItem>(&entry);
    if (!item) {
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), gtk_separator_menu_item_new());
      continue;
    }
    // The presence of a value decides the kind: an item whose value is false is still a check
    // item, only unticked.
    GtkWidget* widget = item->checked ? gtk_check_menu_item_new() : gtk_menu_item_new();
    // Set before any handler is connected: setting it activates the item.
    if (item->checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item->checked);
    GtkWidget* label = gtk_accel_label_new(item->text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
    if (item->icon.well_formed()) {
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(menu_icon(item->icon).get()), FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(widget), box);
    } else {
      gtk_container_add(GTK_CONTAINER(widget), label);
    }
    gtk_widget_set_sensitive(widget, item->enabled);
    if (auto accel = parse_accel(item->accelerator)) {
      // With a group, the key is bound to the widget and the label reads it from there; without
      // one, the label is given the key just to display it.
      if (keys)
        gtk_widget_add_accelerator(widget, "activate", keys, accel->key, accel->mods, GTK_ACCEL_VISIBLE);
      else
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accel->key, accel->mods);
    }
    auto e = std::make_unique<PopupMenu::Entry>();
    e->id = item->id;
    e->widget = widget;
    e->label = label;
    e->chosen = chosen;
    // An item that opens a submenu gets no activate handler, so opening it is not reported as a
    // choice.
    if (item->submenu) {
      GtkWidget* sub = gtk_menu_new();
      if (keys) gtk_menu_set_accel_group(GTK_MENU(sub), keys);
      add_gtk_entries(sub, item->entries, chosen, keys, entries);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
    } else {
      auto on_activate = +[](GtkMenuItem*, gpointer data) {
        const auto* e = static_cast<PopupMenu::Entry*>(data);
        (*e->chosen)(e->id);
      };
      e->activated = connect(widget, "activate", G_CALLBACK(on_activate), e.get());
    }
    entries.push_back(std::move(e));
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
}
}  // namespace

PopupMenu::PopupMenu(const Menu& menu, ChosenFn chosen, Form form, GtkAccelGroup* keys)
    : menu_(GTK_WIDGET(g_object_ref_sink(form == Form::bar ? gtk_menu_bar_new() : gtk_menu_new()))),
      chosen_(std::move(chosen)) {
  add_gtk_entries(menu_.get(), menu, &chosen_, keys, entries_);
  gtk_widget_show_all(menu_.get());
}

PopupMenu::~PopupMenu() {
  // Destroying the widgets also drops their signal handlers, so the entries must disconnect first,
  // while their handler ids are still valid.
  entries_.clear();
  gtk_widget_destroy(menu_.get());
}

// With duplicate ids only the first stored entry changes; an unknown id changes nothing and
// returns false.
bool PopupMenu::set_item_text(std::string_view item_id, const std::string& text) {
  for (const auto& e : entries_) {
    if (e->id != item_id) continue;
    gtk_label_set_text(GTK_LABEL(e->label), text.c_str());
    return true;
  }
  return false;
}

void PopupMenu::open_at_pointer() { gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), nullptr); }

namespace {
// Opened from a page's call or over D-Bus there is no pointer event to open from; GTK wants one
// to take its grab with, so a button press on the window stands in.
void popup_at(GtkWidget* menu, GdkWindow* window, int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !window) return;
  std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> trigger(gdk_event_new(GDK_BUTTON_PRESS), &gdk_event_free);
  // gdk_event_free releases the event's window, so the event needs a reference of its own.
  trigger->button.window = GDK_WINDOW(g_object_ref(window));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(trigger.get(), gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger.get());
}
}  // namespace

void PopupMenu::open_at(int x, int y) { popup_at(menu_.get(), gdk_get_default_root_window(), x, y); }

void PopupMenu::open_over(GtkWidget* widget, int x, int y) {
  GtkAllocation area;
  gtk_widget_get_allocation(widget, &area);
  // A widget without a window of its own is placed in its parent's.
  if (!gtk_widget_get_has_window(widget)) {
    // For a widget allocated at (0, 30), the point (10, 20) becomes (10, 50) in the parent's
    // window.
    x += area.x;
    y += area.y;
  }
  // GTK warns when an attached menu is attached again, so later openings keep the first widget.
  if (!gtk_menu_get_attach_widget(GTK_MENU(menu_.get())))
    gtk_menu_attach_to_widget(GTK_MENU(menu_.get()), widget, nullptr);
  popup_at(menu_.get(), gtk_widget_get_window(widget), x, y);
}

}  // namespace shell::gtk
