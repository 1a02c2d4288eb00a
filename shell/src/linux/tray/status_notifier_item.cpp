/*
 * Publishes a tray item on D-Bus and turns the host's method calls into one click callback.
 * export_on fills the item's fields and then registers it with kVTable, which routes property
 * reads to property() and method calls to call(). Reads are answered from the current fields, so a
 * setter stores its value before it emits the signal that sends hosts back to read. The object
 * stays registered until registration_ is destroyed.
 */
#include "status_notifier_item.hpp"

#include <string_view>

#include "../activation.hpp"

namespace shell::gtk::tray {

namespace {
// Must equal the interface name in kIntrospection, because emit() sends the signals under it.
constexpr const char* kInterface = "org.kde.StatusNotifierItem";

// GDBus checks incoming argument types against this XML before kVTable sees a call, so call() can
// unpack "(s)" and "(ii)" directly. A property's type here must match what property() returns for
// it.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Builds the a(iiay) list with one size or none. A 2x1 pixmap gives one entry (2, 1, 8 bytes); a
// null or empty one gives an empty array that still has the right type.
GVariant* pixmaps(const Pixmap* pixmap) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (pixmap && !pixmap->argb.empty()) {
    // Copies the bytes, so the variant does not depend on the pixmap's lifetime.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap->argb.data(), pixmap->argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", pixmap->width, pixmap->height, bytes);
  }
  return g_variant_builder_end(&builder);
}

struct MethodButton {
  std::string_view method;
  PointerButton button;
};
// Methods missing from this table, such as Scroll, are answered in call() without a click.
constexpr MethodButton kClickMethods[] = {
    {"Activate", PointerButton::left},
    {"SecondaryActivate", PointerButton::middle},
    {"ContextMenu", PointerButton::right},
};

// The lambdas capture nothing, so they convert to the C callbacks GDBus expects; the item arrives
// as user data. The setter is null because the interface declares its properties read-only.
const GDBusInterfaceVTable kVTable = {
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
       GDBusMethodInvocation* invocation,
       gpointer self) { static_cast<StatusNotifierItem*>(self)->call(method, parameters, invocation); },
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
       gpointer self) -> GVariant* { return static_cast<const StatusNotifierItem*>(self)->property(name); },
    nullptr,
    {},
};
}  // namespace

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::export_on(GDBusConnection* bus,
                                                                          std::string object_path,
                                                                          ItemProperties properties,
                                                                          std::string icon_name, Pixmap pixmap,
                                                                          std::string tooltip, ItemClickFn clicked) {
  GError* raw = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &raw);
  GErrorPtr error(raw);
  if (!node) return std::unexpected("tray item interface: " + std::string(error->message));
  // Frees the parsed node when the function returns; the registration holds its own reference to
  // the interface description.
  std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node_owner(node, &g_dbus_node_info_unref);

  // Key is private, so only members can name it, while the constructor stays public for
  // make_unique. The item lives on the heap, so the address given to GDBus stays valid when the
  // pointer is moved to the caller.
  auto item = std::make_unique<StatusNotifierItem>(Key{});
  item->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  item->path_ = std::move(object_path);
  item->properties_ = std::move(properties);
  item->icon_name_ = std::move(icon_name);
  item->pixmap_ = std::move(pixmap);
  item->tooltip_ = std::move(tooltip);
  item->clicked_ = std::move(clicked);

  // Comes after the fields are set, since the callbacks answer from them. raw is still null here
  // because parsing succeeded, as GLib requires of an error slot.
  const guint id = g_dbus_connection_register_object(bus, item->path_.c_str(), node->interfaces[0], &kVTable,
                                                     item.get(), nullptr, &raw);
  error.reset(raw);
  if (id == 0) return std::unexpected("cannot export the tray item: " + std::string(error->message));
  // The lambda holds the connection as a bare pointer. registration_ is the last member and so is
  // destroyed first, while bus_ still keeps the connection alive.
  item->registration_ = Scoped([bus, id] { g_dbus_connection_unregister_object(bus, id); });
  return item;
}

StatusNotifierItem::~StatusNotifierItem() = default;

void StatusNotifierItem::emit(const char* signal, GVariant* parameters) {
  // A null destination broadcasts to all listeners, and null parameters send a signal without
  // arguments.
  g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), kInterface, signal, parameters, nullptr);
}

void StatusNotifierItem::set_pixmap(Pixmap pixmap) {
  pixmap_ = std::move(pixmap);
  emit("NewIcon");
}

void StatusNotifierItem::set_icon_name(std::string name) {
  // An unchanged name sends nothing, sparing hosts a reload of the icon. set_pixmap does no such
  // comparison and signals on every call.
  if (name == icon_name_) return;
  icon_name_ = std::move(name);
  emit("NewIcon");
}

void StatusNotifierItem::set_tooltip(std::string tooltip) {
  tooltip_ = std::move(tooltip);
  emit("NewToolTip");
}

void StatusNotifierItem::set_title(std::string title) {
  properties_.title = std::move(title);
  emit("NewTitle");
}

void StatusNotifierItem::set_active(bool active) {
  // active_ starts true, so set_active(true) on a new item emits nothing.
  if (active == active_) return;
  active_ = active;
  // Unlike the other signals, this one carries the new value; the strings must match those of the
  // Status property.
  emit("NewStatus", g_variant_new("(s)", active ? "Active" : "Passive"));
}

// Sends no signal: the interface declares none for this property.
void StatusNotifierItem::set_item_is_menu(bool item_is_menu) { properties_.item_is_menu = item_is_menu; }

// Looks the name up in a table of getters and returns a new variant, which GDBus takes over. A
// property that is not a string needs its own row even when empty, because the fallback is a
// string; that is why OverlayIconPixmap is listed and OverlayIconName is not.
GVariant* StatusNotifierItem::property(const char* name) const {
  using Getter = GVariant* (*)(const StatusNotifierItem&);
  struct Row {
    std::string_view name;
    Getter get;
  };
  // A host that finds IconName in IconThemePath (or its own theme) draws that; others draw
  // IconPixmap. Names not listed (overlay, attention, movie) are empty.
  static constexpr Row kProperties[] = {
      {"Category", [](const StatusNotifierItem&) { return g_variant_new_string("ApplicationStatus"); }},
      {"Id", [](const StatusNotifierItem& i) { return g_variant_new_string(i.properties_.id.c_str()); }},
      {"Title", [](const StatusNotifierItem& i) { return g_variant_new_string(i.properties_.title.c_str()); }},
      {"Status", [](const StatusNotifierItem& i) { return g_variant_new_string(i.active_ ? "Active" : "Passive"); }},
      {"WindowId", [](const StatusNotifierItem&) { return g_variant_new_int32(0); }},
      {"IconName", [](const StatusNotifierItem& i) { return g_variant_new_string(i.icon_name_.c_str()); }},
      {"IconThemePath",
       [](const StatusNotifierItem& i) { return g_variant_new_string(i.properties_.icon_theme_path.c_str()); }},
      {"IconPixmap", [](const StatusNotifierItem& i) { return pixmaps(&i.pixmap_); }},
      {"OverlayIconPixmap", [](const StatusNotifierItem&) { return pixmaps(nullptr); }},
      {"AttentionIconPixmap", [](const StatusNotifierItem&) { return pixmaps(nullptr); }},
      {"ToolTip",
       [](const StatusNotifierItem& i) {
         // The fields are icon name, icon pixmaps, title and description; the tooltip text goes in
         // as the title.
         return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr), i.tooltip_.c_str(), "");
       }},
      {"ItemIsMenu", [](const StatusNotifierItem& i) { return g_variant_new_boolean(i.properties_.item_is_menu); }},
      {"Menu", [](const StatusNotifierItem& i) { return g_variant_new_object_path(i.properties_.menu_path.c_str()); }},
  };
  for (const auto& row : kProperties)
    if (row.name == name) return row.get(*this);
  return g_variant_new_string("");
}

// Each path answers the invocation exactly once, since an unanswered call would leave the host
// waiting for its timeout.
void StatusNotifierItem::call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  // Hosts hand over the token of the user's click before Activate, for the window it shows.
  if (std::string_view(method) == "ProvideXdgActivationToken") {
    const gchar* token = nullptr;
    // "&s" borrows the string from parameters, which the invocation owns. The token is therefore
    // handed on before the reply, which gives the invocation up.
    g_variant_get(parameters, "(&s)", &token);
    offer_activation_token(token ? token : "");
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  for (const auto& m : kClickMethods) {
    if (m.method != method) continue;
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // Sent after x and y are read, because replying releases the invocation and its parameters,
    // and before the handler, so the host need not wait for it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Last: the handler may end this item.
    clicked_(m.button, x, y);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);  // Scroll: nothing to do
}

}  // namespace shell::gtk::tray
