/*
 * Follows the watcher's bus name and turns what happens to it into hosted_ reports. A new owner is
 * sent a registration call whose outcome is reported, while a lost owner is reported as false at
 * once. At most one call counts as pending; a newer event cancels it.
 */
#include "watcher_link.hpp"

namespace shell::gtk::tray {

namespace {
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
}  // namespace

WatcherLink::WatcherLink(GDBusConnection* bus, std::string item_path, std::function<void(bool hosted)> hosted)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), item_path_(std::move(item_path)), hosted_(std::move(hosted)) {
  // One of the two handlers also runs for the initial state, so false is reported even if no
  // watcher was ever there.
  const guint id = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
        static_cast<WatcherLink*>(self)->appeared(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<WatcherLink*>(self)->vanished(); }, this,
      nullptr);
  watch_ = Scoped([id] { g_bus_unwatch_name(id); });
}

WatcherLink::~WatcherLink() {
  watch_.reset();
  // The cancelled call still completes later, when this object is gone, so its callback must test
  // for cancellation before it touches self.
  if (pending_) g_cancellable_cancel(pending_.get());
}

void WatcherLink::appeared(const char* owner) {
  if (pending_) g_cancellable_cancel(pending_.get());
  pending_.reset(g_cancellable_new());
  // Registering by object path: the watcher takes this connection's name as the service.
  g_dbus_connection_call(
      bus_.get(), owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", item_path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, pending_.get(),
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // superseded or gone
        // A refusal or a failed call leaves reply null and is reported as false.
        static_cast<WatcherLink*>(self)->answered(reply != nullptr);
      },
      this);
}

void WatcherLink::vanished() {
  if (pending_) g_cancellable_cancel(pending_.get());
  pending_.reset();
  hosted_(false);
}

void WatcherLink::answered(bool accepted) {
  pending_.reset();
  hosted_(accepted);
}

}  // namespace shell::gtk::tray
