/*
 * Builds two kinds of menu from one Menu model: a dbusmenu tree served to tray hosts, and GTK
 * widgets used as a popup or a menu bar. Both walk the model recursively, read accelerators
 * through the same parser and keep a flat list of entries, whose signal handlers pass an item's id
 * to the owner's callback. That callback lives in the menu object and is shared by pointer, so it
 * outlasts a change of menu. check_menu tests the ids separately; the constructors do not call it.
 * Popups are opened at the pointer, at a screen position or over a widget.
 */
#include "menus.hpp"

#include "../activation.hpp"

#include <optional>
#include <set>

#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace shell::gtk::tray {

namespace {
// dbusmenu labels mark the access key with an underscore; a literal one is doubled.
std::string dbusmenu_label(std::string_view text) {
  // Doubling is per character: "a_b" becomes "a__b", and the host shows a single underscore again.
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Walks depth first and stops at the first bad id. One set serves all levels, so an id inside a
// submenu may not repeat one outside it. The set holds views into the menu's own strings, so the
// menu must stay unchanged during the walk.
Result<void> check_ids(const Menu& menu, std::set<std::string_view>& seen) {
  for (const auto& entry : menu) {
    const auto* item = std::get_if<MenuItem>(&entry);
    // Separators carry no id and are skipped.
    if (!item) continue;
    if (item->id.empty()) return std::unexpected(std::string("tray menu item without an id"));
    if (!seen.insert(item->id).second) return std::unexpected("tray menu item id \"" + item->id + "\" is used twice");
    if (auto r = check_ids(item->entries, seen); !r) return r;
  }
  return {};
}

// An accelerator as the menu model writes it ("Ctrl+Shift+S", "Alt+F4", "Ctrl+PageUp"), as
// GTK's key and modifiers and as dbusmenu's list of key names.
struct Accel {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  std::vector<std::string> names;
};

// Splits at each plus sign: the parts before the last are modifiers, the last is the key.
// "Ctrl+Shift+S" gives the control and shift masks, key "s" and the names Control, Shift, s. Empty
// text or a key name GDK does not know gives nothing, and the item is then shown without a
// shortcut.
std::optional<Accel> parse_accel(std::string_view text) {
  struct Mod {
    std::string_view name;
    GdkModifierType mask;
    const char* dbus;
  };
  static constexpr Mod kMods[] = {{"Ctrl", GDK_CONTROL_MASK, "Control"},
                                  {"Shift", GDK_SHIFT_MASK, "Shift"},
                                  {"Alt", GDK_MOD1_MASK, "Alt"},
                                  {"Super", GDK_SUPER_MASK, "Super"}};
  struct Named {
    std::string_view name;
    const char* keyval;
  };
  // Key names that GDK spells differently. The plus key has to be written "Plus", because "+"
  // itself is the separator. Names not listed, such as "F4", go to GDK unchanged.
  static constexpr Named kNamed[] = {
      {"Enter", "Return"}, {"Backspace", "BackSpace"}, {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"},
      {"Plus", "plus"},    {"Minus", "minus"},         {"Comma", "comma"},    {"Period", "period"},
      {"Slash", "slash"},  {"Space", "space"},
  };
  if (text.empty()) return std::nullopt;
  Accel out;
  std::string_view rest = text;
  for (auto plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
    const auto part = rest.substr(0, plus);
    rest.remove_prefix(plus + 1);
    for (const auto& m : kMods)
      if (m.name == part) {
        out.mods = GdkModifierType(out.mods | m.mask);
        out.names.emplace_back(m.dbus);
      }
  }
  std::string name(rest);
  for (const auto& n : kNamed)
    if (n.name == rest) name = n.keyval;
  // GDK has separate key values for "S" and "s". The lower case one names the key itself, and
  // Shift is carried by the modifiers.
  if (name.size() == 1) name[0] = char(g_ascii_tolower(name[0]));
  out.key = gdk_keyval_from_name(name.c_str());
  if (out.key == GDK_KEY_VoidSymbol || out.key == 0) return std::nullopt;
  // The key goes in last, after the modifiers, in the order dbusmenu expects.
  out.names.push_back(name);
  return out;
}

// The pixbuf keeps its own reference to the copied pixels.
GObjectPtr<GdkPixbuf> pixbuf_of(const RgbaImage& image) {
  // Takes four bytes per pixel with no padding between rows, so a 16 pixel wide image has rows of
  // 64 bytes. Callers check well_formed() first, since the sizes are not checked here.
  const GBytesPtr pixels(g_bytes_new(image.pixels.data(), image.pixels.size()));
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                         int(image.height), int(image.width) * 4));
}

// dbusmenu wants icons as PNG bytes.
GBytesPtr png_of(const RgbaImage& image) {
  if (!image.well_formed()) return nullptr;
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf_of(image).get(), &buffer, &size, "png", nullptr, nullptr)) return nullptr;
  // The bytes object takes over the buffer GdkPixbuf allocated, so it is not freed here.
  return GBytesPtr(g_bytes_new_take(buffer, size));
}

// Menu icons are drawn at the size of text.
GObjectPtr<GdkPixbuf> menu_icon(const RgbaImage& image) {
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_scale_simple(pixbuf_of(image).get(), 16, 16, GDK_INTERP_BILINEAR));
}
}  // namespace

// Starts with an empty set on every call, so ids need to be unique within one menu only.
Result<void> check_menu(const Menu& menu) {
  std::set<std::string_view> seen;
  return check_ids(menu, seen);
}

// Handler data for one exported item. It holds its own reference to the item, so set_item_text can
// use it without searching the tree.
struct DbusMenu::Entry {
  std::string id;
  GObjectPtr<DbusmenuMenuitem> item;
  const ChosenFn* chosen = nullptr;
  Scoped activated;
};

namespace {
// A submenu's children are appended under its own item but recorded in the same `entries` list as
// the rest. Only items without a submenu are recorded, because only they can be chosen.
void add_dbus_entries(DbusmenuMenuitem* parent, const Menu& menu, const ChosenFn* chosen,
                      std::vector<std::unique_ptr<DbusMenu::Entry>>& entries) {
  for (const auto& entry : menu) {
    GObjectPtr<DbusmenuMenuitem> mi(dbusmenu_menuitem_new());
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      dbusmenu_menuitem_property_set(mi.get(), DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(item->text).c_str());
      dbusmenu_menuitem_property_set_bool(mi.get(), DBUSMENU_MENUITEM_PROP_ENABLED, item->enabled);
      // Tests whether the optional is set, not its value; the value picks the tick below.
      if (item->checked) {
        dbusmenu_menuitem_property_set(mi.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(
            mi.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
            *item->checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      if (auto accel = parse_accel(item->accelerator)) {
        // Two builders because the type is a list of key lists. Ending the inner one hands its
        // value to the outer, so neither result needs freeing here.
        GVariantBuilder keys;
        g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
        for (const auto& name : accel->names) g_variant_builder_add(&keys, "s", name.c_str());
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
        g_variant_builder_add_value(&shortcut, g_variant_builder_end(&keys));
        dbusmenu_menuitem_property_set_variant(mi.get(), DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                               g_variant_builder_end(&shortcut));
      }
      if (auto png = png_of(item->icon)) {
        gsize size = 0;
        const auto* data = static_cast<const guchar*>(g_bytes_get_data(png.get(), &size));
        dbusmenu_menuitem_property_set_byte_array(mi.get(), DBUSMENU_MENUITEM_PROP_ICON_DATA, data, size);
      }
      if (item->submenu) {
        dbusmenu_menuitem_property_set(mi.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        add_dbus_entries(mi.get(), item->entries, chosen, entries);
      } else {
        auto e = std::make_unique<DbusMenu::Entry>();
        e->id = item->id;
        e->item.reset(DBUSMENU_MENUITEM(g_object_ref(mi.get())));
        e->chosen = chosen;
        // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast; it
        // can therefore capture nothing and gets its Entry through `data`.
        auto on_activated = +[](DbusmenuMenuitem* mi, guint timestamp, gpointer data) {
          const auto* e = static_cast<DbusMenu::Entry*>(data);
          // Hosts may send events for items shown greyed out; those are not choices.
          if (!dbusmenu_menuitem_property_get_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
          // A menu event carries no activation token; on X11 the click's time lets a window
          // the choice shows take the focus.
          offer_event_time(timestamp);
          (*e->chosen)(e->id);
        };
        // Passes the heap address of the Entry, which stays the same when the unique_ptr moves
        // into the vector.
        e->activated = connect(mi.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated), e.get());
        entries.push_back(std::move(e));
      }
    } else {
      dbusmenu_menuitem_property_set(mi.get(), DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    }
    dbusmenu_menuitem_child_append(parent, mi.get());
  }
}
}  // namespace

DbusMenu::DbusMenu(const std::string& object_path, const Menu& menu, ChosenFn chosen)
    : root_(dbusmenu_menuitem_new()), server_(dbusmenu_server_new(object_path.c_str())), chosen_(std::move(chosen)) {
  add_dbus_entries(root_.get(), menu, &chosen_, entries_);
  dbusmenu_server_set_root(server_.get(), root_.get());
}

// The server withdraws the menu from the bus when it goes, before the items.
DbusMenu::~DbusMenu() { entries_.clear(); }

// Builds into locals first, then switches the server, then drops the old entries and finally the
// old root, so the server is never left on a released tree. The object path and callback stay the
// same.
void DbusMenu::set_menu(const Menu& menu) {
  GObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new());
  std::vector<std::unique_ptr<Entry>> entries;
  add_dbus_entries(root.get(), menu, &chosen_, entries);
  dbusmenu_server_set_root(server_.get(), root.get());
  entries_ = std::move(entries);
  root_ = std::move(root);
}

// Changes only the label of the live item, keeping its state, icon and handler. Returns false for
// an unknown id and for a submenu header, which has no Entry in this form.
bool DbusMenu::set_item_text(std::string_view item_id, const std::string& text) {
  for (const auto& e : entries_) {
    if (e->id != item_id) continue;
    dbusmenu_menuitem_property_set(e->item.get(), DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(text).c_str());
    return true;
  }
  return false;
}

// Ties one GTK item to its id. The label is kept apart from the widget because an item with an
// icon holds a box, with the label inside that.
struct PopupMenu::Entry {
  std::string id;
  GtkWidget* widget = nullptr;  // owned by the menu
  GtkWidget* label = nullptr;   // the item's text, inside it
  const ChosenFn* chosen = nullptr;
  Scoped activated;
};

namespace {
// Fills a menu or menu bar, recursing into submenus. `keys` may be null, which decides whether
// accelerators work or are merely displayed. Unlike the D-Bus form, submenu headers are recorded
// too, so their text can be changed.
void add_gtk_entries(GtkWidget* shell, const Menu& menu, const ChosenFn* chosen, GtkAccelGroup* keys,
                     std::vector<std::unique_ptr<PopupMenu::Entry>>& entries) {
  for (const auto& entry : menu) {
    const auto* item = std::get_if<MenuItem>(&entry);
    if (!item) {
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* widget = item->checked ? gtk_check_menu_item_new() : gtk_menu_item_new();
    // Set before any handler is connected: setting it activates the item.
    if (item->checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item->checked);
    GtkWidget* label = gtk_accel_label_new(item->text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // Lets the label display whatever accelerator is later added to the item.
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
      // With a group, the key activates the item in any window the group is attached to. Without
      // one, the label just shows the key and pressing it does nothing here.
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
    // A submenu header gets no activate handler, since opening a submenu is not a choice. Its
    // children are added to `entries` before the header itself.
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

// New GTK widgets start with a floating reference; sinking it makes menu_ an owner in its own
// right. chosen_ is filled before the body runs, so the entries can point at it.
PopupMenu::PopupMenu(const Menu& menu, ChosenFn chosen, Form form, GtkAccelGroup* keys)
    : menu_(GTK_WIDGET(g_object_ref_sink(form == Form::bar ? gtk_menu_bar_new() : gtk_menu_new()))),
      chosen_(std::move(chosen)) {
  add_gtk_entries(menu_.get(), menu, &chosen_, keys, entries_);
  // GTK 3 widgets start hidden. For a popup menu this shows the items but not the menu, which
  // waits for one of the open calls.
  gtk_widget_show_all(menu_.get());
}

// Entries go first, while the widgets their handlers are connected to still exist. Destroying the
// menu explicitly also detaches it from a widget that open_over attached it to.
PopupMenu::~PopupMenu() {
  entries_.clear();
  gtk_widget_destroy(menu_.get());
}

// Works for plain items and submenu headers alike, and returns false when no entry has the id. The
// text is set as it is, without the underscore doubling dbusmenu needs.
bool PopupMenu::set_item_text(std::string_view item_id, const std::string& text) {
  for (const auto& e : entries_) {
    if (e->id != item_id) continue;
    gtk_label_set_text(GTK_LABEL(e->label), text.c_str());
    return true;
  }
  return false;
}

// With a null event GTK uses the one being handled, so this is for calls made from inside an input
// event handler. The other two open calls supply their own event.
void PopupMenu::open_at_pointer() { gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), nullptr); }

namespace {
// Opened from a page's call or over D-Bus there is no pointer event to open from; GTK wants one
// to take its grab with, so a button press on the window stands in.
void popup_at(GtkWidget* menu, GdkWindow* window, int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  // A widget that is not realized has no window yet, and then nothing opens.
  if (!display || !window) return;
  std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> trigger(gdk_event_new(GDK_BUTTON_PRESS), &gdk_event_free);
  // gdk_event_free releases the event's window, so the event needs a reference of its own.
  trigger->button.window = GDK_WINDOW(g_object_ref(window));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(trigger.get(), gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  // A rectangle of one pixel with both anchors north-west puts the menu's top left corner at (x,
  // y).
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger.get());
}
}  // namespace

// Coordinates are relative to the root window, that is, to the whole screen.
void PopupMenu::open_at(int x, int y) { popup_at(menu_.get(), gdk_get_default_root_window(), x, y); }

// Takes x and y relative to the widget and converts them to its GDK window. For a widget without
// its own window, allocated at (10, 40), the point (5, 6) becomes (15, 46).
void PopupMenu::open_over(GtkWidget* widget, int x, int y) {
  GtkAllocation area;
  gtk_widget_get_allocation(widget, &area);
  // A widget without a window of its own is placed in its parent's.
  if (!gtk_widget_get_has_window(widget)) {
    x += area.x;
    y += area.y;
  }
  // A GTK menu can be attached to one widget at a time, so the first one stays. Placement does not
  // depend on it, as the window passed below comes from the current widget.
  if (!gtk_menu_get_attach_widget(GTK_MENU(menu_.get())))
    gtk_menu_attach_to_widget(GTK_MENU(menu_.get()), widget, nullptr);
  popup_at(menu_.get(), gtk_widget_get_window(widget), x, y);
}

}  // namespace shell::gtk::tray
