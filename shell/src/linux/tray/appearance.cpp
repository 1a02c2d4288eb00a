/*
 * Works out the colour for template images from two live sources, the portal's setting and the
 * tray host's foreground, and reports when the result changes. Construction starts the host watch
 * first, then subscribes to the portal's signal and sends an asynchronous read. Signals and
 * replies both end in State::update, which compares the colour before and after. Callbacks hold a
 * raw pointer to State, so its teardown has to cancel or disconnect them.
 */
#include "appearance.hpp"

#include <string>

#include <gio/gio.h>

#include "../gobject.hpp"
#include "host_colours.hpp"

namespace shell::gtk::tray {

namespace {
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// Read answers a variant inside a variant, ReadOne a plain one; unwrap either to the number.
std::optional<std::uint32_t> color_scheme_value(GVariant* value) {
  // Takes a reference of its own, so the loop can drop one wrapper after another without touching
  // the caller's. A uint32 1 inside two variants takes two rounds to reach 1.
  GVariantPtr v(g_variant_ref(value));
  while (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)) v.reset(g_variant_get_variant(v.get()));
  if (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(v.get());
}
}  // namespace

struct AppearanceWatch::State {
  std::function<void()> changed;
  // Empty until the portal gives a value appearance_from_portal knows; meanwhile the host's colour
  // or white applies.
  std::optional<Appearance> from_portal;
  std::unique_ptr<HostColours> host;
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  // Declared after bus and so destroyed before it, while the raw connection pointer its function
  // captures is still valid.
  Scoped portal_subscription;

  Rgb current() const { return template_colour(from_portal, host ? host->foreground() : std::nullopt); }

  void update(std::optional<Appearance> portal) {
    const Rgb before = current();
    from_portal = portal;
    // Compares colours, not portal values: going from dark to no value with no host colour is
    // white both times, so nothing is announced.
    if (current() != before && changed) changed();
  }

  void watch_portal() {
    GError* raw = nullptr;
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (!bus) return;
    auto on_changed = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer self) {
      const gchar* ns = nullptr;
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      // "&s" borrows the strings from params, while "v" hands over a new reference that owned has
      // to release.
      g_variant_get(params, "(&s&sv)", &ns, &key, &value);
      GVariantPtr owned(value);
      if (g_strcmp0(ns, kNamespace) != 0 || g_strcmp0(key, kKey) != 0) return;
      auto* state = static_cast<State*>(self);
      const auto scheme = color_scheme_value(value);
      state->update(scheme ? appearance_from_portal(*scheme) : std::nullopt);
    };
    // Subscribing before the first read means a change made between the two still arrives as a
    // signal.
    const guint id = g_dbus_connection_signal_subscribe(bus.get(), kPortalName, kSettingsInterface, "SettingChanged",
                                                        kPortalPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE, on_changed,
                                                        this, nullptr);
    portal_subscription = Scoped([conn = bus.get(), id] { g_dbus_connection_signal_unsubscribe(conn, id); });
    read_portal("ReadOne");
  }

  // Portals before version 2 lack ReadOne; Read then answers the same value, wrapped once more.
  void read_portal(const char* method) {
    auto on_reply = +[](GObject* source, GAsyncResult* result, gpointer self) {
      GError* raw = nullptr;
      GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
      GErrorPtr error(raw);
      if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // self is gone
      auto* state = static_cast<State*>(self);
      // asked_read limits the fallback to one try: if Read is unknown too, the empty reply below
      // ends the matter.
      if (error && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
          !state->asked_read) {
        state->asked_read = true;
        state->read_portal("Read");
        return;
      }
      if (!reply) return;  // no portal, or it does not know the setting: the host's hint decides
      GVariant* value = nullptr;
      g_variant_get(reply.get(), "(v)", &value);
      GVariantPtr owned(value);
      const auto scheme = color_scheme_value(value);
      state->update(scheme ? appearance_from_portal(*scheme) : std::nullopt);
    };
    g_dbus_connection_call(bus.get(), kPortalName, kPortalPath, kSettingsInterface, method,
                           g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), on_reply, this);
  }
  bool asked_read = false;

  // Runs before the members are destroyed. A read still pending then finishes as cancelled, and
  // on_reply returns before it touches this State.
  ~State() { g_cancellable_cancel(cancellable.get()); }
};

AppearanceWatch::AppearanceWatch(std::function<void()> changed) : state_(std::make_unique<State>()) {
  // A new host colour shows the image again (unchanged while the portal decides).
  state_->host = std::make_unique<HostColours>([state = state_.get()] {
    if (state->changed) state->changed();
  });
  state_->watch_portal();
  // Set last, so the first readings above announce nothing.
  state_->changed = std::move(changed);
}

// Defaulted here because unique_ptr needs the complete State to delete it, and the header only
// declares it.
AppearanceWatch::~AppearanceWatch() = default;

Rgb AppearanceWatch::current() const { return state_->current(); }

}  // namespace shell::gtk::tray
