/*
 * Serves a Menu model to tray hosts over D-Bus and reports the items chosen there. The model is
 * walked once into a tree of dbusmenu items, and each item that opens no submenu gets an Entry
 * tying its activation signal to the owner's callback. A finished tree is handed to the server as
 * its root. Replacing the menu builds a second tree and swaps it in, while a text change edits the
 * live item in place.
 */
#include "dbus_menu.hpp"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "../activation.hpp"
#include "../menu_parts.hpp"

namespace shell::gtk::tray {

namespace {
// dbusmenu labels mark the access key with an underscore; a literal one is doubled.
std::string dbusmenu_label(std::string_view text) {
  // "save_as" becomes "save__as", so text from the model never defines an access key.
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// dbusmenu wants icons as PNG bytes.
GBytesPtr png_of(const RgbaImage& image) {
  if (!image.well_formed()) return nullptr;
  gchar* buffer = nullptr;
  gsize size = 0;
  // A failed encoding yields null like a malformed image, and the item is then exported without an
  // icon.
  if (!gdk_pixbuf_save_to_buffer(pixbuf_of(image).get(), &buffer, &size, "png", nullptr, nullptr)) return nullptr;
  return GBytesPtr(g_bytes_new_take(buffer, size));
}
}  // namespace

// Ties one exported item to its id and the shared callback. `activated` is declared last, so it is
// destroyed before the item it was connected on.
struct DbusMenu::Entry {
  std::string id;
  GObjectPtr<DbusmenuMenuitem> item;
  const ChosenFn* chosen = nullptr;
  Scoped activated;
};

namespace {
// Appends the model's entries to `parent` in order, recursing into submenus. All levels share one
// flat `entries` list, which is what set_item_text searches. `chosen` must outlive the entries,
// since they keep only the pointer.
void add_dbus_entries(DbusmenuMenuitem* parent, const Menu& menu, const ChosenFn* chosen,
                      std::vector<std::unique_ptr<DbusMenu::Entry>>& entries) {
  for (const auto& entry : menu) {
    GObjectPtr<DbusmenuMenuitem> mi(dbusmenu_menuitem_new());
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      dbusmenu_menuitem_property_set(mi.get(), DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(item->text).c_str());
      dbusmenu_menuitem_property_set_bool(mi.get(), DBUSMENU_MENUITEM_PROP_ENABLED, item->enabled);
      // `checked` is optional: unset makes a plain item, while false still makes a check item,
      // shown unticked.
      if (item->checked) {
        dbusmenu_menuitem_property_set(mi.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(
            mi.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
            *item->checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      if (auto accel = parse_accel(item->accelerator)) {
        // The property is a list of shortcuts, each a list of key names, so Ctrl+S is sent as
        // [["Control", "s"]].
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
        auto on_activated = +[](DbusmenuMenuitem* mi, guint timestamp, gpointer data) {
          const auto* e = static_cast<DbusMenu::Entry*>(data);
          // Hosts may send events for items shown greyed out; those are not choices.
          if (!dbusmenu_menuitem_property_get_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
          // A menu event carries no activation token; on X11 the click's time lets a window
          // the choice shows take the focus.
          offer_event_time(timestamp);
          (*e->chosen)(e->id);
        };
        // The handler gets the Entry's raw address. The Entry lives on the heap, so that address
        // survives the move into the vector and any later growth of it.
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
  // Entries point at the member chosen_, not at the constructor's argument, which has been moved
  // from.
  add_dbus_entries(root_.get(), menu, &chosen_, entries_);
  dbusmenu_server_set_root(server_.get(), root_.get());
}

// The server withdraws the menu from the bus when it goes, before the items.
DbusMenu::~DbusMenu() { entries_.clear(); }

// The new tree is complete before the server sees it, and the old one is released only after the
// server has switched roots.
void DbusMenu::set_menu(const Menu& menu) {
  GObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new());
  std::vector<std::unique_ptr<Entry>> entries;
  add_dbus_entries(root.get(), menu, &chosen_, entries);
  dbusmenu_server_set_root(server_.get(), root.get());
  entries_ = std::move(entries);
  root_ = std::move(root);
}

// Submenu headers have no Entry here, so their ids return false just as unknown ids do.
bool DbusMenu::set_item_text(std::string_view item_id, const std::string& text) {
  for (const auto& e : entries_) {
    if (e->id != item_id) continue;
    dbusmenu_menuitem_property_set(e->item.get(), DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(text).c_str());
    return true;
  }
  return false;
}

}  // namespace shell::gtk::tray
