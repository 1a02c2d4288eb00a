// plugin:menu: menus and items a page builds and holds by handle, shown as its window's menu
// bar, opened over the window, or given to a tray icon (plugin:tray). Choosing an item sends
// its id on the item's handler channel.
#include <map>

#include "builtin.hpp"
#include "image.hpp"
#include "menu_model.hpp"
#include "shell/app.hpp"

namespace shell {

// Where a menu opens: {x, y} in logical pixels from the page's top left.
template <>
struct Value<MenuPoint> {
  // The "ts" text describes the same shape that read accepts and write produces, so a change to
  // one of the three needs the others changed too.
  static Json type() { return {{"name", "MenuPoint"}, {"ts", "{ x: number; y: number }"}}; }
  static Decoded<MenuPoint> read(const Json& v, const ArgReader&) {
    // The tests run in this order because the key may be looked up only once the value is known to
    // be an object that has it.
    const auto number = [&](const char* key) { return v.is_object() && v.contains(key) && v[key].is_number(); };
    if (!number("x") || !number("y"))
      return std::unexpected(DecodeError{invalid_type(v, "an object {x, y} of logical pixels")});
    // The casts cut fractions toward zero, so {x: 12.7, y: -3.5} opens at (12, -3).
    return MenuPoint{int(v["x"].get<double>()), int(v["y"].get<double>())};
  }
  static Json write(const MenuPoint& p) { return {{"x", p.x}, {"y", p.y}}; }
};

}  // namespace shell

namespace shell::plugins {

namespace {

// Pairs the name a page uses for a kind with its enum value. "new" searches the table by name and
// kind_name by value, so one row serves both directions.
struct KindName {
  std::string_view name;
  MenuKind kind;
};
constexpr KindName kKinds[] = {
    {"Menu", MenuKind::menu},   {"Submenu", MenuKind::submenu},     {"MenuItem", MenuKind::item},
    {"Check", MenuKind::check}, {"Separator", MenuKind::separator},
};

// A linear search of kKinds by value: MenuKind::item gives "MenuItem". The table has a row for
// each MenuKind; a kind added without one would reach the page as an empty string.
std::string kind_name(MenuKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return std::string(k.name);
  return {};
}

using Node = Handle<MenuNode>;

// Swaps handles for shared ownership, keeping order and repeats, so that the nodes live on in a
// menu even after the page closes its own handles.
std::vector<std::shared_ptr<MenuNode>> nodes_of(const std::vector<Node>& handles) {
  std::vector<std::shared_ptr<MenuNode>> out;
  for (const auto& h : handles) out.push_back(h.shared());
  return out;
}

// The gate for text, enabled, accelerator and icon alike: submenus, items and check items pass,
// while menus and separators get the error. It hands back the node itself, so the result can go
// straight into change().
Result<std::shared_ptr<MenuNode>> with_text(const Node& node) {
  if (node->menu_kind() == MenuKind::menu || node->menu_kind() == MenuKind::separator)
    return std::unexpected(a_kind(node->kind()) + " has no text");
  return node.shared();
}

// The stricter gate for the checked flag, which the model stores on every node but pages may read
// or set through these commands on check items alone.
Result<std::shared_ptr<MenuNode>> check_item(const Node& node) {
  if (node->menu_kind() != MenuKind::check) return std::unexpected(a_kind(node->kind()) + " cannot be checked");
  return node.shared();
}

// The options of plugin:menu|new, in the order they are read.
struct MenuOptions {
  // Each option is optional so that apply_options can tell "not given" from a given false or empty
  // value; what is not given keeps the node's default, such as enabled = true.
  std::optional<std::string> id;
  std::optional<std::string> text;
  std::optional<bool> enabled;
  std::optional<bool> checked;
  // The text as the page wrote it; apply_options stores the normalised form instead.
  std::optional<std::string> accelerator;
  std::optional<Handle<Image>> icon;
  // Handles of nodes that already exist, so a page creates the items before the menu that lists
  // them, or adds them later with append, prepend or insert.
  std::optional<std::vector<Node>> items;

  static constexpr std::string_view type_name = "MenuOptions";
  // Ties each key of the page's options object to the member it fills.
  static constexpr auto fields() {
    return std::tuple{field("id", &MenuOptions::id),           field("text", &MenuOptions::text),
                      field("enabled", &MenuOptions::enabled), field("checked", &MenuOptions::checked),
                      field("accelerator", &MenuOptions::accelerator), field("icon", &MenuOptions::icon),
                      field("items", &MenuOptions::items)};
  }
};

// Fills a fresh node from the options and stops at the first error. Fields set before the error
// stay set, which is harmless for "new": it drops the node without giving the page a handle.
Result<void> apply_options(MenuNode& node, const MenuOptions& o) {
  node.id = o.id.value_or(node.id);
  node.text = o.text.value_or(node.text);
  node.enabled = o.enabled.value_or(node.enabled);
  node.checked = o.checked.value_or(node.checked);
  // An empty accelerator counts as none given. "Control+s" is stored as "Ctrl+S"; text that cannot
  // be parsed fails the whole call.
  if (o.accelerator && !o.accelerator->empty()) {
    auto normal = normalise_accelerator(*o.accelerator);
    if (!normal) return std::unexpected(normal.error());
    node.accelerator = *normal;
  }
  // Copies the pixels, so the node needs the image handle no longer.
  if (o.icon) node.icon = (*o.icon)->pixels;
  // The kind is tested first so that giving items to a plain item or a separator is an error that
  // names the kind. Even an empty list is refused there.
  if (o.items) {
    if (!node.holds_items()) return std::unexpected(a_kind(node.kind()) + " holds no items");
    if (auto r = node.insert(0, nodes_of(*o.items)); !r) return r;
  }
  return {};
}

// What plugin:menu|new answers, and how the page sees an item it may not hold yet.
struct NewMenu {
  Handed<MenuNode> rid;
  std::string id;
  static constexpr std::string_view type_name = "NewMenu";
  static constexpr auto fields() { return std::tuple{field("rid", &NewMenu::rid), field("id", &NewMenu::id)}; }
};
struct MenuItemInfo {
  Handed<MenuNode> rid;
  std::string id;
  std::string kind;
  static constexpr std::string_view type_name = "MenuItemInfo";
  static constexpr auto fields() {
    return std::tuple{field("rid", &MenuItemInfo::rid), field("id", &MenuItemInfo::id), field("kind", &MenuItemInfo::kind)};
  }
};

// Gives the page a handle on a node it may know only through a menu, with the id and kind it needs
// to recognise it.
MenuItemInfo entry(Resources& page, const std::shared_ptr<MenuNode>& node) {
  return {{page.hold(node)}, node->id, kind_name(node->menu_kind())};
}

// What the standard items do in the window they are shown in.
std::function<void(MenuRole)> role_runner(App& app, std::string label) {
  return [&app, label = std::move(label)](MenuRole role) {
    struct Edit {
      MenuRole role;
      std::string_view command;
    };
    // Maps roles to the editing command names passed to edit_in_window: MenuRole::select_all runs
    // "SelectAll". A role without a row, such as none, matches nothing and does nothing.
    static constexpr Edit kEdits[] = {{MenuRole::undo, "Undo"},   {MenuRole::redo, "Redo"},
                                      {MenuRole::cut, "Cut"},     {MenuRole::copy, "Copy"},
                                      {MenuRole::paste, "Paste"}, {MenuRole::select_all, "SelectAll"}};
    // Quit is handled before the table because it concerns the whole application, not the window
    // named by the label.
    if (role == MenuRole::quit) return app.exit(0);
    for (const auto& e : kEdits)
      if (e.role == role) (void)app.edit_in_window(label, e.command);
  };
}

// Shown menus follow their model; a window's menu bar goes with the page that set it.
class WindowMenu final : public Resource {
 public:
  using Current = std::map<std::string, const WindowMenu*, std::less<>>;

  // Only stores its arguments; the window is untouched until show() is called.
  WindowMenu(App& app, std::string label, std::shared_ptr<MenuNode> menu, std::shared_ptr<Current> current)
      : app_(app), label_(std::move(label)), menu_(std::move(menu)), current_(std::move(current)) {}
  // Clears the window's bar only while this object is still the registered one. If bar A was
  // replaced by bar B, destroying A finds B under the label and returns, so B stays visible.
  ~WindowMenu() override {
    auto it = current_->find(label_);
    if (it == current_->end() || it->second != this) return;  // replaced since
    current_->erase(it);
    (void)app_.set_window_menu(label_, std::nullopt, {});
  }
  std::string_view kind() const override { return "window menu"; }

  // Registers and starts watching only after the first render succeeds. On failure the label still
  // belongs to the earlier bar, and destroying this object leaves that bar alone.
  Result<void> show() {
    if (auto r = render(); !r) return r;
    (*current_)[label_] = this;
    // The callback holds a bare pointer to this object; it is valid because the token in watch_
    // ends the watch when the object goes. There is no caller to tell about a failed redraw, so
    // its result is dropped.
    watch_ = menu_->watch([this] { (void)render(); });
    return {};
  }

 private:
  // Rebuilds the whole native menu from the model each time. Native ids are dealt out anew by
  // every build, so the menu and the chooser that reads its ids must be passed on together.
  Result<void> render() {
    // The qualified name is needed: inside the class, plain show would find the member function
    // above, not the one that builds a ShownMenu.
    auto shown = std::make_shared<const ShownMenu>(plugins::show(*menu_));
    // A copy, since `shown` is const and the chooser goes on using it to find the node behind a
    // chosen id.
    auto menu = shown->menu;
    return app_.set_window_menu(label_, std::move(menu), chooser(shown, role_runner(app_, label_)));
  }

 private:
  App& app_;
  std::string label_;
  // Shared ownership keeps the model alive while it is shown, even if the page closes its handle
  // on the menu.
  std::shared_ptr<MenuNode> menu_;
  // The map made once in menu_plugin, shared by every bar that plug-in creates.
  std::shared_ptr<Current> current_;
  // Declared last, so it is destroyed first and the watch ends before the menu it watches is
  // released.
  std::shared_ptr<MenuNode::Watch> watch_;
};

// The standard menu bar: the application's menu with Quit, and Edit with the editing commands
// of the page.
std::shared_ptr<MenuNode> default_menu(const std::string& app_name) {
  // Stores the accelerator as given, without normalise_accelerator, so the texts below must
  // already be in normal form, as "Ctrl+Shift+Z" is. No handler is set; choosing such an item acts
  // through its role.
  const auto item = [](std::string id, std::string text, std::string accelerator, MenuRole role) {
    auto node = std::make_shared<MenuNode>(MenuKind::item);
    node->id = std::move(id);
    node->text = std::move(text);
    node->accelerator = std::move(accelerator);
    node->role = role;
    return node;
  };
  // The result of insert can be dropped here: each container is new, is a menu or submenu, and
  // receives no menu and nothing that already holds it.
  const auto container = [](MenuKind kind, std::string id, std::string text,
                            std::vector<std::shared_ptr<MenuNode>> items) {
    auto node = std::make_shared<MenuNode>(kind);
    node->id = std::move(id);
    node->text = std::move(text);
    (void)node->insert(0, items);
    return node;
  };
  // Has neither id nor text; the nodes below share the same builder except this one.
  auto separator = std::make_shared<MenuNode>(MenuKind::separator);
  auto app_menu =
      container(MenuKind::submenu, "app", app_name, {item("quit", "Quit " + app_name, "Ctrl+Q", MenuRole::quit)});
  auto edit =
      container(MenuKind::submenu, "edit", "Edit",
                {item("undo", "Undo", "Ctrl+Z", MenuRole::undo), item("redo", "Redo", "Ctrl+Shift+Z", MenuRole::redo),
                 separator, item("cut", "Cut", "Ctrl+X", MenuRole::cut), item("copy", "Copy", "Ctrl+C", MenuRole::copy),
                 item("paste", "Paste", "Ctrl+V", MenuRole::paste),
                 item("select_all", "Select All", "Ctrl+A", MenuRole::select_all)});
  // The root owns the whole tree. A page gets a handle on the root alone and reaches the rest
  // through "items" or "get".
  return container(MenuKind::menu, "default", "", {app_menu, edit});
}

// Makes the command fail with an explanation, so a page can tell a missing platform feature from a
// misspelt command.
Result<void> unsupported(std::string_view command, std::string_view why) {
  return std::unexpected(std::string(command) + " is unsupported on this platform: " + std::string(why));
}

// Runs a change on a node the page holds, then tells whoever shows it.
template <class Fn>
Result<void> change(Result<std::shared_ptr<MenuNode>> node, Fn fn) {
  // Taking a Result lets callers pass with_text(node) or check_item(node) directly; a refused kind
  // ends here, before `fn` runs.
  if (!node) return std::unexpected(node.error());
  // The node's fields are plain data and writing them tells nobody, so changed() follows `fn`. It
  // has to come after, because watchers redraw from the model, and it is skipped when `fn` fails.
  if (auto r = fn(**node); !r) return r;
  (*node)->changed();
  return {};
}

// No position means the end: for a menu of three items, append inserts at 3 and prepend at 0.
Result<void> put(const Node& menu, const std::vector<Node>& items, std::optional<std::size_t> at) {
  return menu->insert(at.value_or(menu->items().size()), nodes_of(items));
}

}  // namespace

Plugin menu_plugin() {
  // One map for the plug-in, captured by set_as_window_menu and shared with each bar, so bars set
  // by different pages for the same window find each other.
  auto window_menus = std::make_shared<WindowMenu::Current>();
  return Plugin{
      "menu",
      {
          command<"kind", "options", "handler">(
              "new",
              [](std::string kind, std::optional<MenuOptions> options, std::optional<Sender<std::string>> handler,
                 Resources& page) -> Result<NewMenu> {
                // Names match exactly, case included: "Menu" is found, "menu" is not.
                const auto k = std::ranges::find(kKinds, kind, &KindName::name);
                if (k == std::end(kKinds))
                  return std::unexpected("unknown menu kind \"" + kind +
                                         "\": expected Menu, Submenu, MenuItem, Check or Separator");
                auto node = std::make_shared<MenuNode>(k->kind);
                // The options are applied before the page gets a handle, so a bad accelerator or
                // item list leaves nothing behind in its resources.
                if (options)
                  if (auto r = apply_options(*node, *options); !r) return std::unexpected(r.error());
                if (handler) node->handler = std::move(*handler);
                const Rid rid = page.add(node);
                // The default id is built from the handle number, which is why it waits for
                // page.add: handle 7 gives "menu-7". An id given as "" is replaced in the same
                // way.
                if (node->id.empty()) node->id = "menu-" + std::to_string(rid);
                return NewMenu{{rid}, node->id};
              }),
          command("create_default",
                  [](App& app, Resources& page) {
                    auto menu = default_menu(app.context().name);
                    return NewMenu{{page.add(menu)}, menu->id};
                  }),
          command<"rid", "items">("append", [](Node menu, std::vector<Node> items) { return put(menu, items, std::nullopt); }),
          command<"rid", "items">("prepend", [](Node menu, std::vector<Node> items) { return put(menu, items, 0); }),
          command<"rid", "items", "position">("insert",
                                              [](Node menu, std::vector<Node> items, std::uint64_t position) {
                                                return put(menu, items, std::size_t(position));
                                              }),
          command<"rid", "item">("remove", [](Node menu, Node item) { return menu->remove(*item); }),
          command<"rid", "position">("remove_at",
                                     [](Node menu, std::uint64_t position, Resources& page) -> Result<MenuItemInfo> {
                                       // The result keeps the item alive even if the menu was its
                                       // last owner, until entry() gives the page a handle; the
                                       // page can then put it in another menu.
                                       auto removed = menu->remove_at(std::size_t(position));
                                       if (!removed) return std::unexpected(removed.error());
                                       return entry(page, *removed);
                                     }),
          command<"rid">("items",
                         [](Node menu, Resources& page) -> Result<std::vector<MenuItemInfo>> {
                           // Without this test, a node that cannot hold items would look like an
                           // empty menu.
                           if (!menu->holds_items()) return std::unexpected(a_kind(menu->kind()) + " holds no items");
                           std::vector<MenuItemInfo> out;
                           for (const auto& item : menu->items()) out.push_back(entry(page, item));
                           return out;
                         }),
          command<"rid", "id">("get",
                               [](Node menu, std::string id, Resources& page) -> std::optional<MenuItemInfo> {
                                 // Looks at direct items only, not inside submenus, and the first
                                 // match wins when ids repeat. No match is an empty answer, not an
                                 // error.
                                 for (const auto& item : menu->items())
                                   if (item->id == id) return entry(page, item);
                                 return std::nullopt;
                               }),
          command<"rid", "at">(
              "popup", [](Node menu, std::optional<MenuPoint> at, App& app, Caller caller) -> Result<void> {
                // Submenus may be opened here too, unlike in set_as_window_menu.
                if (!menu->holds_items()) return std::unexpected(a_kind(menu->kind()) + " holds no items");
                // A snapshot: nothing watches the model for a popup, so later changes show the
                // next time it is opened.
                auto shown = std::make_shared<const ShownMenu>(show(*menu));
                auto native = shown->menu;
                return app.popup_menu(caller.window_label, std::move(native), at,
                                      chooser(shown, role_runner(app, caller.window_label)));
              }),
          command<"rid">("set_as_window_menu",
                         [window_menus](std::optional<Node> menu, App& app, Caller caller,
                                        Resources& page) -> Result<void> {
                           // Closing the page's bars clears the window only where one of them is
                           // the registered bar; the call after the loop also covers a page that
                           // has set none.
                           if (!menu) {
                             // Whoever set the bar lets go of it: the window shows none.
                             for (auto& [r, shown] : page.all<WindowMenu>()) (void)page.close(r);
                             return app.set_window_menu(caller.window_label, std::nullopt, {});
                           }
                           if ((*menu)->menu_kind() != MenuKind::menu)
                             return std::unexpected(a_kind((*menu)->kind()) + " cannot be a menu bar; make a menu");
                           auto shown =
                               std::make_shared<WindowMenu>(app, caller.window_label, menu->shared(), window_menus);
                           // The new bar is shown before the old ones are closed. The label is
                           // then already registered to it, so their destructors leave the window
                           // alone and the bar is not cleared in between.
                           if (auto r = shown->show(); !r) return r;
                           // The page's earlier bars are replaced; this one lives as long as the page.
                           for (auto& [r, old] : page.all<WindowMenu>()) (void)page.close(r);
                           // Added after the loop; any earlier and the loop would close the new
                           // bar along with the old ones.
                           page.add(shown);
                           return {};
                         }),
          command("set_as_app_menu",
                  [](App& app) -> Result<void> {
                    // Both branches refuse; the test only chooses which explanation the page gets.
                    if (!app.has_application_menu())
                      return unsupported("set_as_app_menu", "it has no application menu; use set_as_window_menu");
                    return unsupported("set_as_app_menu", "application menus are not served here");
                  }),
          command("set_as_help_menu_for_nsapp",
                  [] { return unsupported("set_as_help_menu_for_nsapp", "it exists on macOS only"); }),
          command("set_as_windows_menu_for_nsapp",
                  [] { return unsupported("set_as_windows_menu_for_nsapp", "it exists on macOS only"); }),
          command<"rid">("text",
                         [](Node node) -> Result<std::string> {
                           auto n = with_text(node);
                           if (!n) return std::unexpected(n.error());
                           return (*n)->text;
                         }),
          command<"rid", "text">("set_text",
                                 [](Node node, std::string text) {
                                   return change(with_text(node), [&](MenuNode& n) -> Result<void> {
                                     n.text = std::move(text);
                                     return {};
                                   });
                                 }),
          command<"rid">("is_enabled",
                         [](Node node) -> Result<bool> {
                           auto n = with_text(node);
                           if (!n) return std::unexpected(n.error());
                           // The item's own flag; the state of the menus around it is not
                           // consulted.
                           return (*n)->enabled;
                         }),
          command<"rid", "enabled">("set_enabled",
                                    [](Node node, bool enabled) {
                                      return change(with_text(node), [&](MenuNode& n) -> Result<void> {
                                        n.enabled = enabled;
                                        return {};
                                      });
                                    }),
          command<"rid">("is_checked",
                         [](Node node) -> Result<bool> {
                           auto n = check_item(node);
                           if (!n) return std::unexpected(n.error());
                           return (*n)->checked;
                         }),
          command<"rid", "checked">("set_checked",
                                    [](Node node, bool checked) {
                                      return change(check_item(node), [&](MenuNode& n) -> Result<void> {
                                        // Changes the model and redraws, but sends nothing to the
                                        // item's handler.
                                        n.checked = checked;
                                        return {};
                                      });
                                    }),
          command<"rid", "accelerator">("set_accelerator",
                                        [](Node node, std::optional<std::string> accelerator) {
                                          return change(with_text(node), [&](MenuNode& n) -> Result<void> {
                                            // Null or "" removes the accelerator, whereas in the
                                            // options of "new" an empty one is passed over.
                                            if (!accelerator || accelerator->empty()) {
                                              n.accelerator.clear();
                                              return {};
                                            }
                                            // Parsed before anything is assigned, so bad text
                                            // leaves the old accelerator in place and triggers no
                                            // redraw.
                                            auto normal = normalise_accelerator(*accelerator);
                                            if (!normal) return std::unexpected(normal.error());
                                            n.accelerator = *normal;
                                            return {};
                                          });
                                        }),
          command<"rid", "icon">("set_icon",
                                 [](Node node, std::optional<Handle<Image>> icon) {
                                   return change(with_text(node), [&](MenuNode& n) -> Result<void> {
                                     // Null takes the icon away by storing an empty image;
                                     // otherwise the pixels are copied and the image handle may be
                                     // closed afterwards.
                                     n.icon = icon ? (*icon)->pixels : RgbaImage{};
                                     return {};
                                   });
                                 }),
      },
      nullptr};
}

}  // namespace shell::plugins
