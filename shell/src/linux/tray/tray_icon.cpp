#include "tray_icon.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include <gtk/gtk.h>

#include "../gobject.hpp"
#include "../main_thread.hpp"
#include "appearance.hpp"
#include "../gtk_menu.hpp"
#include "dbus_menu.hpp"
#include "notification.hpp"
#include "pixels.hpp"
#include "status_notifier_item.hpp"
#include "watcher_link.hpp"
#include "xembed_icon.hpp"

namespace shell::gtk::tray {

namespace {

constexpr const char* kOffMainThread = "tray icon used off the main thread";

// Object path elements allow [A-Za-z0-9_]; any other byte of the id is written as _XX.
std::string path_element(std::string_view id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : id) {
    if (g_ascii_isalnum(c)) {
      out += char(c);
    } else {
      out += '_';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<void> check_image(const RgbaImage& image) {
  if (image.well_formed()) return {};
  return std::unexpected("tray image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                         " pixels needs " + std::to_string(std::size_t{image.width} * image.height * 4) +
                         " bytes, has " + std::to_string(image.pixels.size()));
}

// The handlers live apart from the icon so that events queued before the icon was destroyed
// find them gone instead of dangling.
struct Handlers {
  MenuHandler on_menu;
  PointerHandler on_pointer;
};

// A throwing handler must not unwind through GLib: it is reported and the loop goes on.
template <class Fn, class... Args>
void call_handler(Fn fn, const Args&... args) {
  if (!fn) return;
  try {
    fn(args...);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tray handler failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tray handler failed\n");
  }
}

// One icon's parts: the exported item and menu, the fallback, and what they show.
struct LinuxIcon {
  std::thread::id owner = std::this_thread::get_id();
  std::string id;
  RgbaImage image;
  bool template_image = false;
  std::string icon_name;
  std::string icon_theme_path;
  std::string tooltip;
  std::string title;  // empty: the application's name
  bool menu_on_left_click = false;
  bool visible = true;
  bool hosted = false;  // a tray host shows the exported item
  std::vector<std::string> item_ids;
  std::shared_ptr<Handlers> handlers;

  std::unique_ptr<AppearanceWatch> appearance;
  std::unique_ptr<PopupMenu> popup;  // null without a display
  std::unique_ptr<XEmbedIcon> xembed;  // null unless on X11
  GObjectPtr<GDBusConnection> bus;  // null without a session bus
  std::unique_ptr<DbusMenu> dbus_menu;
  std::unique_ptr<StatusNotifierItem> item;
  std::unique_ptr<WatcherLink> watcher;
  GObjectPtr<GCancellable> menu_exported;  // cancelled when the icon goes first

  // Replies and signals queued just before the icon goes (for the very click that removed
  // it) still reach the host when nothing else keeps the session bus open.
  ~LinuxIcon() {
    if (menu_exported) g_cancellable_cancel(menu_exported.get());
    if (bus) g_dbus_connection_flush(bus.get(), nullptr, nullptr, nullptr);
  }

  bool on_owner_thread() const { return std::this_thread::get_id() == owner; }

  RgbaImage shown_image() const {
    return template_image && appearance ? tinted(image, appearance->current()) : image;
  }

  Pixmap pixmap() const {
    const RgbaImage shown = shown_image();
    return Pixmap{int(shown.width), int(shown.height), to_argb32_network_order(shown)};
  }

  void show_image() {
    if (item) item->set_pixmap(pixmap());
    if (xembed) xembed->set_image(shown_image());
  }

  void menu_chosen(const std::string& item_id) {
    post_to_main([weak = std::weak_ptr(handlers), item_id] {
      if (auto h = weak.lock()) call_handler(h->on_menu, std::string_view(item_id));
    });
  }

  void pointer(const PointerEvent& event) {
    post_to_main([weak = std::weak_ptr(handlers), event] {
      if (auto h = weak.lock()) call_handler(h->on_pointer, event);
    });
  }

  ChosenFn chooser() {
    return [this](const std::string& item_id) { menu_chosen(item_id); };
  }

  std::string shown_title() const {
    if (!title.empty()) return title;
    const char* app_name = g_get_application_name();
    return app_name ? app_name : "";
  }

  void set_menu(const Menu& menu) {
    item_ids.clear();
    collect_ids(menu);
    if (popup) popup = std::make_unique<PopupMenu>(menu, chooser());
    if (dbus_menu) dbus_menu->set_menu(menu);
  }

  void collect_ids(const Menu& menu) {
    for (const auto& entry : menu)
      if (const auto* item = std::get_if<MenuItem>(&entry)) {
        item_ids.push_back(item->id);
        collect_ids(item->entries);
      }
  }

  void item_clicked(PointerButton button, int x, int y) {
    // The tray protocol reports a click once, after the button went up.
    pointer(PointerEvent{PointerKind::click, button, ButtonState::up});
    if (button == PointerButton::right && popup) popup->open_at(x, y);
  }

  // Fails only when the item cannot be exported (an id already in use in this process); a
  // missing tray host or session bus is no error.
  Result<void> build(const Menu& menu) {
    const ChosenFn chosen = chooser();
    appearance = std::make_unique<AppearanceWatch>([this] {
      if (template_image) show_image();
    });
    if (gdk_display_get_default()) popup = std::make_unique<PopupMenu>(menu, chosen);
    xembed = XEmbedIcon::create_on_x11(XEmbedIcon::Events{
        [this](const PointerEvent& event) {
          pointer(event);
          if (menu_on_left_click && popup && event.button == PointerButton::left && event.state == ButtonState::up &&
              event.kind == PointerKind::click)
            popup->open_at_pointer();
        },
        [this] {
          if (popup) popup->open_at_pointer();
        },
    });
    if (xembed) {
      xembed->set_image(shown_image());
      xembed->set_tooltip(tooltip);
    }

    GError* raw = nullptr;
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (bus) {
      if (auto exported = export_item(menu, chosen); !exported) return exported;
    } else if (xembed) {
      xembed->set_visible(true);  // no bus, so no tray host will ever ask for the item
    }
    return {};
  }

  Result<void> export_item(const Menu& menu, const ChosenFn& chosen) {
    const std::string path = "/StatusNotifierItem/" + path_element(id);
    const char* prgname = g_get_prgname();
    ItemProperties properties{
        .id = prgname ? std::string(prgname) + "-" + id : id,
        .title = shown_title(),
        .menu_path = path + "/Menu",
        .item_is_menu = menu_on_left_click,
        .icon_theme_path = icon_theme_path,
    };
    auto exported = StatusNotifierItem::export_on(bus.get(), path, properties, icon_name, pixmap(), tooltip,
                                                  [this](PointerButton b, int x, int y) { item_clicked(b, x, y); });
    if (!exported) return std::unexpected(exported.error());
    item = std::move(*exported);
    dbus_menu = std::make_unique<DbusMenu>(properties.menu_path, menu, chosen);
    // The menu server puts its object on the bus only once its own asynchronous bus lookup
    // returns; a host that reads the menu as soon as the item registers would find nothing.
    // Lookups finish in the order they were asked for, so registering after ours returns
    // means the menu is already there.
    menu_exported.reset(g_cancellable_new());
    g_bus_get(
        G_BUS_TYPE_SESSION, menu_exported.get(),
        +[](GObject*, GAsyncResult* result, gpointer data) {
          GError* raw = nullptr;
          GObjectPtr<GDBusConnection> same(g_bus_get_finish(result, &raw));
          GErrorPtr error(raw);
          if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          static_cast<LinuxIcon*>(data)->register_with_watcher();
        },
        this);
    return {};
  }

  void register_with_watcher() {
    watcher = std::make_unique<WatcherLink>(bus.get(), "/StatusNotifierItem/" + path_element(id), [this](bool now) {
      hosted = now;
      if (xembed) xembed->set_visible(visible && !hosted);
    });
  }
};

// The platform icon behind the shell's interface; every change is refused off the thread that
// created it.
class SniTrayIcon final : public TrayIcon {
 public:
  explicit SniTrayIcon(std::unique_ptr<LinuxIcon> icon) : icon_(std::move(icon)) {}

  const std::string& id() const override { return icon_->id; }

  Result<void> set_image(RgbaImage image) override {
    if (!icon_->on_owner_thread()) return std::unexpected(std::string(kOffMainThread));
    if (auto ok = check_image(image); !ok) return ok;
    icon_->image = std::move(image);
    icon_->show_image();
    return {};
  }

  Result<void> set_template(bool template_image) override {
    if (!icon_->on_owner_thread()) return std::unexpected(std::string(kOffMainThread));
    icon_->template_image = template_image;
    icon_->show_image();
    return {};
  }

  Result<void> set_icon_name(std::string icon_name) override {
    if (!icon_->on_owner_thread()) return std::unexpected(std::string(kOffMainThread));
    icon_->icon_name = std::move(icon_name);
    if (icon_->item) icon_->item->set_icon_name(icon_->icon_name);
    return {};
  }

  Result<void> set_tooltip(std::string tooltip) override {
    if (!icon_->on_owner_thread()) return std::unexpected(std::string(kOffMainThread));
    icon_->tooltip = std::move(tooltip);
    if (icon_->item) icon_->item->set_tooltip(icon_->tooltip);
    if (icon_->xembed) icon_->xembed->set_tooltip(icon_->tooltip);
    return {};
  }

  Result<void> set_menu(Menu menu) override {
    if (!icon_->on_owner_thread()) return std::unexpected(std::string(kOffMainThread));
    icon_->set_menu(menu);
    return {};
  }

  Result<void> set_title(std::string title) override {
    if (!icon_->on_owner_thread()) return std::unexpected(std::string(kOffMainThread));
    icon_->title = std::move(title);
    if (icon_->item) icon_->item->set_title(icon_->shown_title());
    return {};
  }

  Result<void> set_visible(bool visible) override {
    if (!icon_->on_owner_thread()) return std::unexpected(std::string(kOffMainThread));
    icon_->visible = visible;
    if (icon_->item) icon_->item->set_active(visible);
    if (icon_->xembed) icon_->xembed->set_visible(visible && !icon_->hosted);
    return {};
  }

  Result<void> set_menu_on_left_click(bool on_left_click) override {
    if (!icon_->on_owner_thread()) return std::unexpected(std::string(kOffMainThread));
    icon_->menu_on_left_click = on_left_click;
    if (icon_->item) icon_->item->set_item_is_menu(on_left_click);
    return {};
  }

  Result<void> notify_unseen(std::string summary, std::string body) override {
    if (!icon_->on_owner_thread()) return std::unexpected(std::string(kOffMainThread));
    const bool seen = icon_->visible && (icon_->hosted || (icon_->xembed && icon_->xembed->embedded()));
    if (!seen && icon_->bus) send_notification(icon_->bus.get(), summary, body);
    return {};
  }

  Result<void> set_item_text(std::string_view item_id, std::string text) override {
    if (!icon_->on_owner_thread()) return std::unexpected(std::string(kOffMainThread));
    if (std::ranges::find(icon_->item_ids, item_id) == icon_->item_ids.end())
      return std::unexpected("tray menu has no item \"" + std::string(item_id) + "\"");
    if (icon_->dbus_menu) icon_->dbus_menu->set_item_text(item_id, text);
    if (icon_->popup) icon_->popup->set_item_text(item_id, text);
    return {};
  }

 private:
  std::unique_ptr<LinuxIcon> icon_;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) {
  if (auto ok = check_image(spec.image); !ok) return std::unexpected(ok.error());

  auto icon = std::make_unique<LinuxIcon>();
  icon->id = std::move(spec.id);
  icon->image = std::move(spec.image);
  icon->template_image = spec.template_image;
  icon->icon_name = std::move(spec.icon_name);
  icon->icon_theme_path = std::move(spec.icon_theme_path);
  icon->tooltip = std::move(spec.tooltip);
  icon->menu_on_left_click = spec.menu_on_left_click;
  icon->title = std::move(spec.title);
  icon->collect_ids(spec.menu);
  icon->handlers = std::make_shared<Handlers>(Handlers{std::move(spec.on_menu), std::move(spec.on_pointer)});
  if (auto built = icon->build(spec.menu); !built) return std::unexpected(built.error());
  return std::make_unique<SniTrayIcon>(std::move(icon));
}

}  // namespace shell::gtk::tray
