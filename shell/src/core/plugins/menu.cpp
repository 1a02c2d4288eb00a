// plugin:menu: menus and items a page builds and holds by handle, shown as its window's menu
// bar, opened over the window, or given to a tray icon (plugin:tray). Choosing an item sends
// its id on the item's handler channel.
#include <map>

#include "args.hpp"
#include "builtin.hpp"
#include "image.hpp"
#include "menu_model.hpp"
#include "shell/app.hpp"

namespace shell::plugins {

namespace {

// Pairs the name a page uses with the model's kind. The table is read both ways: "new" finds a
// kind by its name, and kind_name finds the name for a kind.
struct KindName {
  std::string_view name;
  MenuKind kind;
};
constexpr KindName kKinds[] = {
    {"Menu", MenuKind::menu},   {"Submenu", MenuKind::submenu},     {"MenuItem", MenuKind::item},
    {"Check", MenuKind::check}, {"Separator", MenuKind::separator},
};

std::string kind_name(MenuKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return std::string(k.name);
  // Reached only for a kind missing from kKinds, so a new MenuKind needs a row there or pages
  // receive an empty kind.
  return {};
}

// What a page is told about a node it reached through a menu. The node is put among the page's
// handles first, because the other commands can address it only by rid.
Json describe(Resources& page, const std::shared_ptr<MenuNode>& node) {
  return Json{{"rid", page.hold(node)}, {"id", node->id}, {"kind", kind_name(node->menu_kind())}};
}

Result<std::shared_ptr<MenuNode>> node_of(const Resources& page, Rid rid) { return page.get<MenuNode>(rid, "menu"); }

// Resolves the whole list before the caller changes anything, so one bad handle leaves the target
// menu as it was. Order and repeated handles are kept; whether a repeat is acceptable is left to
// insert.
Result<std::vector<std::shared_ptr<MenuNode>>> nodes_of(const Resources& page, const std::vector<Rid>& rids) {
  std::vector<std::shared_ptr<MenuNode>> out;
  for (auto rid : rids) {
    auto node = node_of(page, rid);
    if (!node) return std::unexpected(node.error());
    out.push_back(std::move(*node));
  }
  return out;
}

// Looks up a node and refuses the two kinds without a label. The enabled, accelerator and icon
// setters use it as well, so menus and separators are refused there too.
Result<std::shared_ptr<MenuNode>> with_text(const Resources& page, Rid rid) {
  auto node = node_of(page, rid);
  // A failed lookup skips this test and is returned below with its own error.
  if (node && ((*node)->menu_kind() == MenuKind::menu || (*node)->menu_kind() == MenuKind::separator))
    return std::unexpected(a_kind((*node)->kind()) + " has no text");
  return node;
}

// Same pattern as with_text, for the commands that read or set the check mark: only the Check kind
// passes.
Result<std::shared_ptr<MenuNode>> check_item(const Resources& page, Rid rid) {
  auto node = node_of(page, rid);
  if (node && (*node)->menu_kind() != MenuKind::check)
    return std::unexpected(a_kind((*node)->kind()) + " cannot be checked");
  return node;
}

// The options of plugin:menu|new, read into a fresh node.
Result<void> apply_options(MenuNode& node, const Json& options, const Resources& page) {
  // From here on a failure may leave the node partly filled. That is harmless for "new", which
  // adds the node to the page only after this function succeeds.
  if (!options.is_object()) return std::unexpected(invalid_type(options, "an object of options"));
  const auto text_option = [&](const char* key, std::string& out) -> Result<void> {
    // An absent or null option keeps the node's default. The contains test must come first,
    // because operator[] on a const object may not be given a key it lacks.
    if (!options.contains(key) || options[key].is_null()) return {};
    if (!options[key].is_string())
      return std::unexpected(std::string("option ") + key + ": " + invalid_type(options[key], "a string"));
    out = options[key].get<std::string>();
    return {};
  };
  const auto bool_option = [&](const char* key, bool& out) -> Result<void> {
    if (!options.contains(key) || options[key].is_null()) return {};
    if (!options[key].is_boolean())
      return std::unexpected(std::string("option ") + key + ": " + invalid_type(options[key], "a boolean"));
    out = options[key].get<bool>();
    return {};
  };
  // The braced list evaluates all four reads, in this order, before the loop looks at any result.
  // The error reported is therefore the first in the list, though later options may already have
  // been stored.
  for (auto r : {text_option("id", node.id), text_option("text", node.text), bool_option("enabled", node.enabled),
                 bool_option("checked", node.checked)})
    if (!r) return r;
  std::string accelerator;
  if (auto r = text_option("accelerator", accelerator); !r) return r;
  // An empty string means no shortcut and never reaches normalise_accelerator. Other text is
  // stored only in the form that function returns.
  if (!accelerator.empty()) {
    auto normal = normalise_accelerator(accelerator);
    if (!normal) return std::unexpected(normal.error());
    node.accelerator = *normal;
  }
  if (options.contains("icon") && !options["icon"].is_null()) {
    if (!options["icon"].is_number_unsigned())
      return std::unexpected("option icon: " + invalid_type(options["icon"], "an image's resource id"));
    // The node gets its own copy of the pixels, so closing the image's handle later does not take
    // the icon away.
    auto icon = image_of(page, options["icon"].get<Rid>());
    if (!icon) return std::unexpected(icon.error());
    node.icon = std::move(*icon);
  }
  if (options.contains("items") && !options["items"].is_null()) {
    // Checked before the list is read, so even an empty "items" array is an error on a kind that
    // cannot hold items.
    if (!node.holds_items()) return std::unexpected(a_kind(node.kind()) + " holds no items");
    const auto& items = options["items"];
    if (!items.is_array()) return std::unexpected("option items: " + invalid_type(items, "an array of resource ids"));
    // Two passes: first each element is checked to be a handle number, then nodes_of looks the
    // handles up. Insertion starts only when both succeed.
    std::vector<Rid> rids;
    for (const auto& i : items) {
      if (!i.is_number_unsigned()) return std::unexpected("option items: " + invalid_type(i, "a resource id"));
      rids.push_back(i.get<Rid>());
    }
    auto nodes = nodes_of(page, rids);
    if (!nodes) return std::unexpected(nodes.error());
    // A fresh node has no items yet, so inserting at 0 keeps the order of the page's array.
    if (auto r = node.insert(0, *nodes); !r) return r;
  }
  return {};
}

// What the standard items do in the window they are shown in.
std::function<void(MenuRole)> role_runner(App& app, std::string label) {
  // The function outlives this call, so it owns its copy of the label; the App is held by
  // reference and must outlive every menu that carries the function.
  return [&app, label = std::move(label)](MenuRole role) {
    struct Edit {
      MenuRole role;
      std::string_view command;
    };
    // Maps a role to the editing command sent to the window. A role that is neither here nor quit
    // matches nothing, and choosing it has no effect in this function.
    static constexpr Edit kEdits[] = {{MenuRole::undo, "Undo"},   {MenuRole::redo, "Redo"},
                                      {MenuRole::cut, "Cut"},     {MenuRole::copy, "Copy"},
                                      {MenuRole::paste, "Paste"}, {MenuRole::select_all, "SelectAll"}};
    // Quit concerns the whole application, so it is handled before the window's label is used.
    if (role == MenuRole::quit) return app.exit(0);
    for (const auto& e : kEdits)
      if (e.role == role) (void)app.edit_in_window(label, e.command);
  };
}

// Shown menus follow their model; a window's menu bar goes with the page that set it.
class WindowMenu final : public Resource {
 public:
  using Current = std::map<std::string, const WindowMenu*, std::less<>>;

  WindowMenu(App& app, std::string label, std::shared_ptr<MenuNode> menu, std::shared_ptr<Current> current)
      : app_(app), label_(std::move(label)), menu_(std::move(menu)), current_(std::move(current)) {}
  // Removes the bar from the window, but only if this object is still the one shown there. Without
  // that test, destroying a replaced bar would also take down its successor.
  ~WindowMenu() override {
    auto it = current_->find(label_);
    if (it == current_->end() || it->second != this) return;  // replaced since
    // The entry goes before the window is changed, so the map does not keep a pointer to an object
    // being destroyed.
    current_->erase(it);
    (void)app_.set_window_menu(label_, std::nullopt, {});
  }
  std::string_view kind() const override { return "window menu"; }

  // The order matters: a bar that could not be rendered neither claims the window nor watches the
  // menu, so the earlier bar keeps its claim. A successful claim overwrites the earlier entry,
  // which turns that bar's destructor into a no-op.
  Result<void> show() {
    if (auto r = render(); !r) return r;
    (*current_)[label_] = this;
    // A later change to the menu renders the bar again. There is no caller to take an error at
    // that point, so the result is dropped.
    watch_ = menu_->watch([this] { (void)render(); });
    return {};
  }

 private:
  // Builds the native menu anew from the whole model, on the first showing and after each change,
  // together with a chooser that matches that build.
  Result<void> render() {
    auto shown = std::make_shared<const ShownMenu>(plugins::show(*menu_));
    // A copy goes to the window, while the chooser below shares the ShownMenu it was built from.
    // Both must come from the same show() result, or a choice could be matched against a different
    // state of the menu.
    auto menu = shown->menu;
    return app_.set_window_menu(label_, std::move(menu), chooser(shown, role_runner(app_, label_)));
  }

 private:
  // A reference, used even in the destructor, so the App must outlive every page's resources.
  App& app_;
  std::string label_;
  // Shared ownership keeps the menu alive while it is shown, even if the page closes its own
  // handle to it.
  std::shared_ptr<MenuNode> menu_;
  // Which bar each window shows now, by label. All bars of the plug-in share the map, and sharing
  // its ownership lets a bar's destructor use it whatever else has gone. The raw pointers stay
  // valid because a bar erases its own entry when it ends.
  std::shared_ptr<Current> current_;
  // The callback given to watch holds a bare this, so the registration is kept here and not beyond
  // the bar. As the last member, it is released before the menu it watches.
  std::shared_ptr<MenuNode::Watch> watch_;
};

// The standard menu bar: the application's menu with Quit, and Edit with the editing commands
// of the page.
std::shared_ptr<MenuNode> default_menu(const std::string& app_name) {
  // These items carry a role instead of a handler channel, so choosing one runs through
  // role_runner. Their accelerators are stored as written, without normalise_accelerator, so a new
  // one must already be in the form the model uses.
  const auto item = [](std::string id, std::string text, std::string accelerator, MenuRole role) {
    auto node = std::make_shared<MenuNode>(MenuKind::item);
    node->id = std::move(id);
    node->text = std::move(text);
    node->accelerator = std::move(accelerator);
    node->role = role;
    return node;
  };
  // Builds a node and fills it at once, with the items in the order given. The result of insert is
  // dropped, so only pass kinds that hold items.
  const auto container = [](MenuKind kind, std::string id, std::string text,
                            std::vector<std::shared_ptr<MenuNode>> items) {
    auto node = std::make_shared<MenuNode>(kind);
    node->id = std::move(id);
    node->text = std::move(text);
    (void)node->insert(0, items);
    return node;
  };
  // Used once, between Redo and Cut. A second divider should be a node of its own.
  auto separator = std::make_shared<MenuNode>(MenuKind::separator);
  auto app_menu =
      container(MenuKind::submenu, "app", app_name, {item("quit", "Quit " + app_name, "Ctrl+Q", MenuRole::quit)});
  auto edit =
      container(MenuKind::submenu, "edit", "Edit",
                {item("undo", "Undo", "Ctrl+Z", MenuRole::undo), item("redo", "Redo", "Ctrl+Shift+Z", MenuRole::redo),
                 separator, item("cut", "Cut", "Ctrl+X", MenuRole::cut), item("copy", "Copy", "Ctrl+C", MenuRole::copy),
                 item("paste", "Paste", "Ctrl+V", MenuRole::paste),
                 item("select_all", "Select All", "Ctrl+A", MenuRole::select_all)});
  // The root holds two submenus: "app" with Quit alone, and "edit" with six commands and the
  // separator. The root's own text is empty.
  return container(MenuKind::menu, "default", "", {app_menu, edit});
}

Result<Json> unsupported(std::string_view command, std::string_view why) {
  return std::unexpected(std::string(command) + " is unsupported on this platform: " + std::string(why));
}

// Runs a change on a node the page holds, then tells whoever shows it.
template <class Fn>
Result<Json> change(Result<std::shared_ptr<MenuNode>> node, Fn fn) {
  // The lookup's result is passed in as it came, so callers can chain with_text or check_item
  // without testing it themselves.
  if (!node) return std::unexpected(node.error());
  // On an error the notification below is skipped, so fn must validate first and assign last; a
  // half-made change would stay in the model without being shown.
  if (auto r = fn(**node); !r) return std::unexpected(r.error());
  (*node)->changed();
  return Json(nullptr);
}

// Serves append, prepend and insert, which differ only in the position. Nothing is inserted until
// the menu and all the items have been found.
Result<Json> put(Resources& page, Rid rid, std::vector<Rid> rids, std::optional<std::size_t> at) {
  auto menu = node_of(page, rid);
  if (!menu) return std::unexpected(menu.error());
  auto items = nodes_of(page, rids);
  if (!items) return std::unexpected(items.error());
  // No position means the end: with three items in the menu, append inserts at 3. A position from
  // the page is not checked here; an error from insert is passed on.
  auto r = (*menu)->insert(at.value_or((*menu)->items().size()), *items);
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

}  // namespace

Plugin menu_plugin() {
  // One map for the plug-in's whole life, captured by set_as_window_menu and handed to each
  // WindowMenu, so that bars set by different pages for the same window know of each other.
  auto window_menus = std::make_shared<WindowMenu::Current>();
  return Plugin{
      "menu",
      {
          command<"kind", "options", "handler">("new",
                                                [](std::string kind, std::optional<Json> options,
                                                   std::optional<Channel> handler, Resources& page) -> Result<Json> {
                                                  // The match is exact, including case: "MenuItem" is
                                                  // known, "menuitem" is not.
                                                  const auto k = std::ranges::find(kKinds, kind, &KindName::name);
                                                  if (k == std::end(kKinds))
                                                    return std::unexpected(
                                                        "unknown menu kind \"" + kind +
                                                        "\": expected Menu, Submenu, MenuItem, Check or Separator");
                                                  // The node stays local until its options are
                                                  // accepted, so a failed "new" leaves no handle
                                                  // behind.
                                                  auto node = std::make_shared<MenuNode>(k->kind);
                                                  if (options)
                                                    if (auto r = apply_options(*node, *options, page); !r)
                                                      return std::unexpected(r.error());
                                                  node->handler = std::move(handler);
                                                  const Rid rid = page.add(node);
                                                  // The default id needs the handle, so it is filled
                                                  // in after the node is added: handle 7 gives
                                                  // "menu-7". An id given by the page is kept and not
                                                  // checked for uniqueness here.
                                                  if (node->id.empty()) node->id = "menu-" + std::to_string(rid);
                                                  return Json{{"rid", rid}, {"id", node->id}};
                                                }),
          command("create_default",
                  [](App& app, Resources& page) {
                    auto menu = default_menu(app.context().name);
                    return Json{{"rid", page.add(menu)}, {"id", menu->id}};
                  }),
          command<"rid", "items">("append",
                                  [](std::uint64_t rid, std::vector<std::uint64_t> items, Resources& page) {
                                    return put(page, rid, std::move(items), std::nullopt);
                                  }),
          command<"rid", "items">("prepend", [](std::uint64_t rid, std::vector<std::uint64_t> items,
                                                Resources& page) { return put(page, rid, std::move(items), 0); }),
          command<"rid", "items", "position">(
              "insert", [](std::uint64_t rid, std::vector<std::uint64_t> items, std::uint64_t position,
                           Resources& page) { return put(page, rid, std::move(items), std::size_t(position)); }),
          command<"rid", "item">("remove",
                                 [](std::uint64_t rid, std::uint64_t item, Resources& page) -> Result<Json> {
                                   auto menu = node_of(page, rid);
                                   if (!menu) return std::unexpected(menu.error());
                                   // The item to remove is named by handle, so the page must hold
                                   // it as well as the menu; remove_at needs only the menu's
                                   // handle.
                                   auto it = node_of(page, item);
                                   if (!it) return std::unexpected(it.error());
                                   if (auto r = (*menu)->remove(**it); !r) return std::unexpected(r.error());
                                   return Json(nullptr);
                                 }),
          command<"rid", "position">("remove_at",
                                     [](std::uint64_t rid, std::uint64_t position, Resources& page) -> Result<Json> {
                                       auto menu = node_of(page, rid);
                                       if (!menu) return std::unexpected(menu.error());
                                       auto removed = (*menu)->remove_at(std::size_t(position));
                                       if (!removed) return std::unexpected(removed.error());
                                       // The removed node is returned with a handle, so the page
                                       // can put it into a menu again.
                                       return describe(page, *removed);
                                     }),
          command<"rid">("items",
                         [](std::uint64_t rid, Resources& page) -> Result<Json> {
                           auto menu = node_of(page, rid);
                           if (!menu) return std::unexpected(menu.error());
                           if (!(*menu)->holds_items())
                             return std::unexpected(a_kind((*menu)->kind()) + " holds no items");
                           Json out = Json::array();
                           // Listing also makes the page hold each item, not just see it, so the
                           // returned rids can be used in later calls.
                           for (const auto& item : (*menu)->items()) out.push_back(describe(page, item));
                           return out;
                         }),
          command<"rid", "id">("get",
                               [](std::uint64_t rid, std::string id, Resources& page) -> Result<Json> {
                                 auto menu = node_of(page, rid);
                                 if (!menu) return std::unexpected(menu.error());
                                 // Looks at the direct items only, not inside submenus, and the
                                 // first match wins if an id occurs twice. No match gives null,
                                 // not an error.
                                 for (const auto& item : (*menu)->items())
                                   if (item->id == id) return describe(page, item);
                                 return Json(nullptr);
                               }),
          command<"rid", "at">(
              "popup",
              [](std::uint64_t rid, std::optional<Json> at, App& app, Caller caller, Resources& page) -> Result<Json> {
                auto menu = node_of(page, rid);
                if (!menu) return std::unexpected(menu.error());
                // Submenus can be opened as well as top-level menus; what counts is that the node
                // holds items. A window's menu bar is stricter.
                if (!(*menu)->holds_items()) return std::unexpected(a_kind((*menu)->kind()) + " holds no items");
                std::optional<MenuPoint> point;
                if (at) {
                  // The object test comes first because the lookups need an object. A missing x or
                  // y then reads as null and fails the number test, so both coordinates are
                  // required.
                  if (!at->is_object() || !(*at)["x"].is_number() || !(*at)["y"].is_number())
                    return std::unexpected("at: " + invalid_type(*at, "an object {x, y} of logical pixels"));
                  point = MenuPoint{int((*at)["x"].get<double>()), int((*at)["y"].get<double>())};
                }
                // The popup shows the menu as it is now: no watch is registered here, unlike for a
                // menu bar. The chooser shares this state, so a choice is matched against what was
                // opened.
                auto shown = std::make_shared<const ShownMenu>(show(**menu));
                auto native = shown->menu;
                auto r = app.popup_menu(caller.window_label, std::move(native), point,
                                        chooser(shown, role_runner(app, caller.window_label)));
                if (!r) return std::unexpected(r.error());
                return Json(nullptr);
              }),
          command<"rid">("set_as_window_menu",
                         [window_menus](std::optional<std::uint64_t> rid, App& app, Caller caller,
                                        Resources& page) -> Result<Json> {
                           // No handle means that the window should show no bar, which is a
                           // request in its own right and not an error.
                           if (!rid) {
                             // Whoever set the bar lets go of it: the window shows none.
                             for (auto& [r, menu] : page.all<WindowMenu>()) (void)page.close(r);
                             // The window is cleared explicitly as well: a bar's destructor drops
                             // its result, while here a failure can be reported, and the page may
                             // have held no bar at all.
                             if (auto r = app.set_window_menu(caller.window_label, std::nullopt, {}); !r)
                               return std::unexpected(r.error());
                             return Json(nullptr);
                           }
                           auto menu = node_of(page, *rid);
                           if (!menu) return std::unexpected(menu.error());
                           // A submenu also holds items, but only the Menu kind is accepted as a
                           // bar.
                           if ((*menu)->menu_kind() != MenuKind::menu)
                             return std::unexpected(a_kind((*menu)->kind()) + " cannot be a menu bar; make a menu");
                           auto shown = std::make_shared<WindowMenu>(app, caller.window_label, *menu, window_menus);
                           // The new bar is shown before the old ones are closed. Closing first
                           // would clear the window in between, and a failure here would leave it
                           // without any bar.
                           if (auto r = shown->show(); !r) return std::unexpected(r.error());
                           // The page's earlier bars are replaced; this one lives as long as the page.
                           for (auto& [r, old] : page.all<WindowMenu>()) (void)page.close(r);
                           // Added after the loop above, which would otherwise close the new bar
                           // along with the old ones.
                           page.add(shown);
                           return Json(nullptr);
                         }),
          command("set_as_app_menu",
                  [](App& app) -> Result<Json> {
                    // Both branches refuse; they differ only in the explanation, so a page on a
                    // platform without an application menu is pointed to the command that works
                    // there.
                    if (!app.has_application_menu())
                      return unsupported("set_as_app_menu", "it has no application menu; use set_as_window_menu");
                    return unsupported("set_as_app_menu", "application menus are not served here");
                  }),
          command("set_as_help_menu_for_nsapp",
                  [] { return unsupported("set_as_help_menu_for_nsapp", "it exists on macOS only"); }),
          command("set_as_windows_menu_for_nsapp",
                  [] { return unsupported("set_as_windows_menu_for_nsapp", "it exists on macOS only"); }),
          command<"rid">("text",
                         [](std::uint64_t rid, Resources& page) -> Result<Json> {
                           auto node = with_text(page, rid);
                           if (!node) return std::unexpected(node.error());
                           return Json((*node)->text);
                         }),
          command<"rid", "text">("set_text",
                                 [](std::uint64_t rid, std::string text, Resources& page) {
                                   // The lambda may capture by reference because change runs it
                                   // before returning. Bars that watch this node are then rendered
                                   // again through changed().
                                   return change(with_text(page, rid), [&](MenuNode& n) -> Result<void> {
                                     n.text = std::move(text);
                                     return {};
                                   });
                                 }),
          command<"rid">("is_enabled",
                         [](std::uint64_t rid, Resources& page) -> Result<Json> {
                           auto node = with_text(page, rid);
                           if (!node) return std::unexpected(node.error());
                           return Json((*node)->enabled);
                         }),
          command<"rid", "enabled">("set_enabled",
                                    [](std::uint64_t rid, bool enabled, Resources& page) {
                                      return change(with_text(page, rid), [&](MenuNode& n) -> Result<void> {
                                        n.enabled = enabled;
                                        return {};
                                      });
                                    }),
          command<"rid">("is_checked",
                         [](std::uint64_t rid, Resources& page) -> Result<Json> {
                           auto node = check_item(page, rid);
                           if (!node) return std::unexpected(node.error());
                           return Json((*node)->checked);
                         }),
          command<"rid", "checked">("set_checked",
                                    [](std::uint64_t rid, bool checked, Resources& page) {
                                      return change(check_item(page, rid), [&](MenuNode& n) -> Result<void> {
                                        n.checked = checked;
                                        return {};
                                      });
                                    }),
          command<"rid", "accelerator">("set_accelerator",
                                        [](std::uint64_t rid, std::optional<std::string> accelerator, Resources& page) {
                                          return change(with_text(page, rid), [&](MenuNode& n) -> Result<void> {
                                            // Null and an empty string both remove the shortcut,
                                            // and that still counts as a change to be shown.
                                            if (!accelerator || accelerator->empty()) {
                                              n.accelerator.clear();
                                              return {};
                                            }
                                            auto normal = normalise_accelerator(*accelerator);
                                            // Returning before the assignment keeps the old
                                            // accelerator when the new one cannot be read.
                                            if (!normal) return std::unexpected(normal.error());
                                            n.accelerator = *normal;
                                            return {};
                                          });
                                        }),
          command<"rid", "icon">("set_icon",
                                 [](std::uint64_t rid, std::optional<std::uint64_t> icon, Resources& page) {
                                   return change(with_text(page, rid), [&](MenuNode& n) -> Result<void> {
                                     // A null icon yields an empty image from image_of, so the
                                     // assignment below clears the icon. A bad handle returns
                                     // first and leaves the old icon in place.
                                     auto pixels = image_of(page, icon);
                                     if (!pixels) return std::unexpected(pixels.error());
                                     n.icon = std::move(*pixels);
                                     return {};
                                   });
                                 }),
      },
      nullptr};
}

}  // namespace shell::plugins
