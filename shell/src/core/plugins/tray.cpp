// plugin:tray: tray icons a page makes. Each lives beside the application's own icons, never in
// place of one (an id already shown is refused), and goes when the page lets go of it: by
// plugin:resources|close, remove_by_id, navigating away, the window closing, or the end of the
// application. Its menu's choices and its pointer events go to the page only.
#include <array>

#include "builtin.hpp"
#include "image.hpp"
#include "menu_model.hpp"
#include "shell/app.hpp"

namespace shell {

// What a page's channel receives for a pointer event on its icon (pointer_message below).
struct TrayPointer {
  // Already built by pointer_message. The wrapper gives the channel a type of its own, so that
  // Value below can describe it to the page.
  Json message;
};
template <>
struct Value<TrayPointer> {
  // The strings repeat the names in pointer_message's tables and must change with them. The two
  // button fields are optional because not every event carries them.
  static Json type() {
    return {{"name", "TrayPointerEvent"}, {"ts",
             "{ id: string; type: \"Click\" | \"DoubleClick\" | \"Enter\" | \"Move\" | \"Leave\"; "
             "button?: \"Left\" | \"Right\" | \"Middle\"; buttonState?: \"Down\" | \"Up\" }"}};
  }
  // There is no read beside it: these values travel from the application to the page only.
  static Json write(const TrayPointer& p) { return p.message; }
};

}  // namespace shell

namespace shell::plugins {

namespace {

// What a page's channel receives for a pointer event on its icon.
Json pointer_message(const std::string& id, const PointerEvent& e) {
  // These tables are indexed by the numeric value of the event's enums, so their order must follow
  // the enum declarations.
  static constexpr std::array<std::string_view, 5> kKinds{"Click", "DoubleClick", "Enter", "Move", "Leave"};
  static constexpr std::array<std::string_view, 3> kButtons{"Left", "Right", "Middle"};
  static constexpr std::array<std::string_view, 2> kStates{"Down", "Up"};
  // A click on icon "a" gives {id: "a", type: "Click", button: "Left", buttonState: "Up"}; a
  // double click has no buttonState, and Enter, Move and Leave carry neither field.
  Json m{{"id", id}, {"type", kKinds[std::size_t(e.kind)]}};
  if (e.kind == PointerKind::click || e.kind == PointerKind::double_click)
    m["button"] = kButtons[std::size_t(e.button)];
  if (e.kind == PointerKind::click) m["buttonState"] = kStates[std::size_t(e.state)];
  return m;
}

// The chooser of the menu the icon shows now; replaced whenever the menu is shown anew.
struct MenuChoice {
  // Empty until a menu has been shown. It is shared because the icon's on_menu callback is fixed
  // before the PageTray exists, yet must reach whatever chooser render() installs later.
  MenuHandler current;
};

// Owns one icon: the object's lifetime is the icon's, and its model menu is redrawn for as long as
// both last.
class PageTray final : public Resource {
 public:
  static constexpr std::string_view handle_kind = "tray icon";
  PageTray(App& app, TrayIconHandle handle, std::shared_ptr<MenuChoice> choice)
      : app_(app), handle_(std::move(handle)), choice_(std::move(choice)) {}
  // Removing the icon here makes every way of dropping the resource take it off the tray.
  ~PageTray() override { app_.remove_tray_icon(handle_.id()); }
  std::string_view kind() const override { return handle_kind; }
  const TrayIconHandle& handle() const { return handle_; }

  // Shows `menu` (none: an empty menu) and follows its changes.
  Result<void> set_menu(std::shared_ptr<MenuNode> menu) {
    // The old watch is dropped before drawing, so changes to the former menu no longer redraw this
    // icon. The new watch starts only once the new menu has been shown.
    menu_ = std::move(menu);
    watch_.reset();
    if (auto r = render(); !r) return r;
    // The callback's bare pointer stays valid because watch_ ends the watch when this object is
    // destroyed.
    if (menu_) watch_ = menu_->watch([this] { (void)render(); });
    return {};
  }

 private:
  Result<void> render() {
    // No model gives an empty ShownMenu, which takes the same route and replaces the earlier menu
    // with an empty one.
    auto shown = std::make_shared<const ShownMenu>(menu_ ? show(*menu_) : ShownMenu{});
    // The chooser is replaced only if the icon took the new menu; otherwise the old chooser stays,
    // matching the ids of the menu set before.
    auto r = handle_.set_menu(shown->menu);
    if (r)
      choice_->current = chooser(shown, [&app = app_](MenuRole role) {
        // Only quit acts. Editing items from a default menu do nothing here, as a tray menu is
        // tied to no window whose page could be edited.
        if (role == MenuRole::quit) app.exit(0);
      });
    return r;
  }

  App& app_;
  TrayIconHandle handle_;
  std::shared_ptr<MenuChoice> choice_;
  std::shared_ptr<MenuNode> menu_;
  // Declared last and so destroyed first, ending the watch before the menu is released.
  std::shared_ptr<MenuNode::Watch> watch_;
};

using Tray = Handle<PageTray>;

// The page's image, or the application's window icon, or one transparent pixel: an icon
// always has pixels.
RgbaImage icon_pixels(App& app, const std::optional<Handle<Image>>& image) {
  // An image that is not well formed is passed over like a missing one, and the window icon has to
  // meet the same test.
  if (image && (*image)->pixels.well_formed()) return (*image)->pixels;
  if (app.context().default_window_icon.well_formed()) return app.context().default_window_icon;
  return RgbaImage{1, 1, {0, 0, 0, 0}};
}

// Submenus are refused as well: only a node of kind "menu" can be the root.
Result<std::shared_ptr<MenuNode>> tray_menu(const Handle<MenuNode>& menu) {
  if (menu->menu_kind() != MenuKind::menu)
    return std::unexpected(a_kind(menu->kind()) + " cannot be a tray menu; make a menu");
  return menu.shared();
}

// The options of plugin:tray|new.
struct TrayOptions {
  // As with menus, absent options fall back to defaults, here chosen in make_tray: empty texts and
  // false flags.
  std::optional<std::string> id;
  std::optional<Handle<Image>> icon;
  std::optional<Handle<MenuNode>> menu;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<bool> iconAsTemplate;
  std::optional<bool> menuOnLeftClick;

  static constexpr std::string_view type_name = "TrayOptions";
  static constexpr auto fields() {
    return std::tuple{field("id", &TrayOptions::id),
                      field("icon", &TrayOptions::icon),
                      field("menu", &TrayOptions::menu),
                      field("tooltip", &TrayOptions::tooltip),
                      field("title", &TrayOptions::title),
                      field("iconAsTemplate", &TrayOptions::iconAsTemplate),
                      field("menuOnLeftClick", &TrayOptions::menuOnLeftClick)};
  }
};

struct NewTray {
  Handed<PageTray> rid;
  std::string id;
  static constexpr std::string_view type_name = "NewTray";
  static constexpr auto fields() { return std::tuple{field("rid", &NewTray::rid), field("id", &NewTray::id)}; }
};

// Checks the menu, describes the icon, adds it, then attaches the menu. The page gets its handle
// last, so a failure at any step leaves it none.
Result<NewTray> make_tray(App& app, Resources& page, const TrayOptions& o, std::optional<Sender<TrayPointer>> handler,
                          std::uint64_t serial) {
  std::shared_ptr<MenuNode> menu;
  // Done before the icon is added, so a node of the wrong kind fails without an icon appearing
  // first.
  if (o.menu) {
    auto m = tray_menu(*o.menu);
    if (!m) return std::unexpected(m.error());
    menu = *m;
  }
  // A missing or empty id is made from the serial: the third call gives "page-tray-3". `*o.id` is
  // read only when the id is present and not empty.
  const std::string id = o.id.value_or("").empty() ? "page-tray-" + std::to_string(serial) : *o.id;
  auto choice = std::make_shared<MenuChoice>();
  TrayIconSpec spec;
  spec.id = id;
  spec.image = icon_pixels(app, o.icon);
  spec.template_image = o.iconAsTemplate.value_or(false);
  spec.tooltip = o.tooltip.value_or("");
  spec.title = o.title.value_or("");
  spec.menu_on_left_click = o.menuOnLeftClick.value_or(false);
  spec.private_menu = true;
  // Holds the shared choice, not the PageTray, which does not exist yet. A choice that arrives
  // before any menu is shown is ignored.
  spec.on_menu = [choice](std::string_view item_id) {
    if (choice->current) choice->current(item_id);
  };
  // Without a handler on_pointer stays unset. The id is copied into the callback because each
  // message carries it.
  if (handler)
    spec.on_pointer = [handler = std::move(*handler), id](const PointerEvent& e) {
      handler.send_value({pointer_message(id, e)});
    };
  auto handle = app.add_tray_icon(std::move(spec));
  if (!handle) return std::unexpected(handle.error());
  // From here on the icon belongs to `tray`, and an early return removes it again through the
  // destructor.
  auto tray = std::make_shared<PageTray>(app, std::move(*handle), choice);
  if (menu)
    if (auto r = tray->set_menu(menu); !r) return std::unexpected(r.error());  // the icon goes with `tray`
  // Uses the local id, since `spec` was moved into add_tray_icon.
  return NewTray{{page.add(tray)}, id};
}

}  // namespace

Plugin tray_plugin() {
  // Shared by all pages, so default ids from different pages do not repeat. The counter sits
  // behind a pointer because the command's lambda cannot change its own captures.
  auto serial = std::make_shared<std::uint64_t>(0);
  return Plugin{
      "tray",
      {
          command<"options", "handler">("new",
                                        [serial](std::optional<TrayOptions> options,
                                                 std::optional<Sender<TrayPointer>> handler, App& app,
                                                 Resources& page) {
                                          // Counts each call, even one that names its own id or
                                          // fails, so numbers may be skipped. The first is 1.
                                          return make_tray(app, page, options.value_or(TrayOptions{}),
                                                           std::move(handler), ++*serial);
                                        }),
          command<"id">("get_by_id",
                        [](std::string id, Resources& page) -> std::optional<Handed<PageTray>> {
                          // Searches the calling page's own icons; one made by another page is not
                          // found even if its id matches.
                          for (auto& [rid, tray] : page.all<PageTray>())
                            if (tray->handle().id() == id) return Handed<PageTray>{rid};
                          return std::nullopt;
                        }),
          command<"id">("remove_by_id",
                        [](std::string id, Resources& page) {
                          // Stays false when the page has no icon of that id. Closing the handle
                          // is what removes the icon, through PageTray's destructor once nothing
                          // else holds it.
                          bool removed = false;
                          for (auto& [rid, tray] : page.all<PageTray>())
                            if (tray->handle().id() == id) removed = page.close(rid).has_value();
                          return removed;
                        }),
          command<"rid", "icon">("set_icon",
                                 [](Tray tray, std::optional<Handle<Image>> icon, App& app) {
                                   // Null does not blank the icon: icon_pixels falls back to the
                                   // application's window icon or a transparent pixel.
                                   return tray->handle().set_image(icon_pixels(app, icon));
                                 }),
          command<"rid", "asTemplate">(
              "set_icon_as_template",
              [](Tray tray, bool as_template) { return tray->handle().set_template(as_template); }),
          command<"rid", "icon", "asTemplate">(
              "set_icon_with_as_template",
              [](Tray tray, std::optional<Handle<Image>> icon, bool as_template, App& app) -> Result<void> {
                // The image goes first; if it is refused, the template flag keeps its old value.
                if (auto r = tray->handle().set_image(icon_pixels(app, icon)); !r) return r;
                return tray->handle().set_template(as_template);
              }),
          command<"rid", "menu">("set_menu",
                                 [](Tray tray, std::optional<Handle<MenuNode>> menu) -> Result<void> {
                                   // Null detaches the model and leaves the icon with an empty
                                   // menu.
                                   if (!menu) return tray->set_menu(nullptr);
                                   auto m = tray_menu(*menu);
                                   if (!m) return std::unexpected(m.error());
                                   return tray->set_menu(*m);
                                 }),
          command<"rid", "onLeft">(
              "set_show_menu_on_left_click",
              [](Tray tray, bool on_left) { return tray->handle().set_menu_on_left_click(on_left); }),
          // Icons travel to tray hosts as pixels over the bus, so no file is ever written.
          command<"rid", "path">("set_temp_dir_path", [](Tray, std::optional<std::string>) {}),
          command<"rid", "title">(
              "set_title",
              [](Tray tray, std::optional<std::string> title) { return tray->handle().set_title(title.value_or("")); }),
          command<"rid", "tooltip">("set_tooltip",
                                    [](Tray tray, std::optional<std::string> tooltip) {
                                      // Null clears the tooltip by setting an empty text.
                                      return tray->handle().set_tooltip(tooltip.value_or(""));
                                    }),
          command<"rid", "visible">("set_visible",
                                    [](Tray tray, bool visible) { return tray->handle().set_visible(visible); }),
      },
      nullptr};
}

}  // namespace shell::plugins
