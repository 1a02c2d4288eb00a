// plugin:tray: tray icons a page makes. Each lives beside the application's own icons, never in
// place of one (an id already shown is refused), and goes when the page lets go of it: by
// plugin:resources|close, remove_by_id, navigating away, the window closing, or the end of the
// application. Its menu's choices and its pointer events go to the page only.
#include <array>

#include "args.hpp"
#include "builtin.hpp"
#include "image.hpp"
#include "menu_model.hpp"
#include "shell/app.hpp"

namespace shell::plugins {

namespace {

// What a page's channel receives for a pointer event on its icon.
Json pointer_message(const std::string& id, const PointerEvent& e) {
  // Each table is indexed by the numeric value of the matching enum, so its order must follow the
  // order of the enumerators. A new kind of pointer event needs its text added here at the same
  // place, or the index runs past the end.
  static constexpr std::array<std::string_view, 5> kKinds{"Click", "DoubleClick", "Enter", "Move", "Leave"};
  static constexpr std::array<std::string_view, 3> kButtons{"Left", "Right", "Middle"};
  static constexpr std::array<std::string_view, 2> kStates{"Down", "Up"};
  Json m{{"id", id}, {"type", kKinds[std::size_t(e.kind)]}};
  // Fields are added only where they mean something: a "Click" has button and buttonState, a
  // "DoubleClick" has button alone, and "Enter", "Move" and "Leave" carry just id and type.
  if (e.kind == PointerKind::click || e.kind == PointerKind::double_click)
    m["button"] = kButtons[std::size_t(e.button)];
  if (e.kind == PointerKind::click) m["buttonState"] = kStates[std::size_t(e.state)];
  return m;
}

// The chooser of the menu the icon shows now; replaced whenever the menu is shown anew.
struct MenuChoice {
  // Empty until a menu has been shown for the first time, so whoever calls it must test it first,
  // as on_menu in make_tray does.
  MenuHandler current;
};

// Ties an icon's life to a page resource: the page's table holds the object, and when the last
// reference goes the destructor takes the icon out of the application. The choice is shared with
// the icon's menu callback, which is made before this object exists.
class PageTray final : public Resource {
 public:
  PageTray(App& app, TrayIconHandle handle, std::shared_ptr<MenuChoice> choice)
      : app_(app), handle_(std::move(handle)), choice_(std::move(choice)) {}
  // Runs on the failure path of make_tray too, so an icon already added does not stay behind
  // without an owner.
  ~PageTray() override { app_.remove_tray_icon(handle_.id()); }
  std::string_view kind() const override { return "tray icon"; }
  const TrayIconHandle& handle() const { return handle_; }

  // Shows `menu` (none: an empty menu) and follows its changes.
  Result<void> set_menu(std::shared_ptr<MenuNode> menu) {
    // Set before render(), which reads menu_ to decide what to show.
    menu_ = std::move(menu);
    // The old watch goes before the new menu is shown, so a change to the former menu no longer
    // draws this icon again.
    watch_.reset();
    if (auto r = render(); !r) return r;
    // Watching starts only after the first render succeeded. The callback captures `this` without
    // owning it; that holds because the watch is a member and goes with the tray. A later render
    // has no caller to report to, so its result is dropped.
    if (menu_) watch_ = menu_->watch([this] { (void)render(); });
    return {};
  }

 private:
  // Takes a fresh picture of the whole menu, hands it to the icon, then swaps the chooser. Both
  // come from the same ShownMenu, so the item ids the icon reports are looked up in the menu it
  // was given.
  Result<void> render() {
    auto shown = std::make_shared<const ShownMenu>(menu_ ? show(*menu_) : ShownMenu{});
    auto r = handle_.set_menu(shown->menu);
    // Replaced only once the icon took the new menu. On failure the former chooser stays, matching
    // the menu that was set before.
    if (r)
      choice_->current = chooser(shown, [&app = app_](MenuRole role) {
        // Of the roles an item can have, quit is the one acted on here: it ends the application
        // with exit code 0. The lambda captures the application and not the tray, because the
        // chooser is held by MenuChoice, which the icon's callback shares.
        if (role == MenuRole::quit) app.exit(0);
      });
    return r;
  }

  App& app_;
  TrayIconHandle handle_;
  std::shared_ptr<MenuChoice> choice_;
  std::shared_ptr<MenuNode> menu_;
  // Declared last, so it is destroyed first among the members, while the menu it watches is still
  // held by menu_.
  std::shared_ptr<MenuNode::Watch> watch_;
};

Result<std::shared_ptr<PageTray>> tray_of(const Resources& page, Rid rid) {
  return page.get<PageTray>(rid, "tray icon");
}

// The page's image, or the application's window icon, or one transparent pixel: an icon
// always has pixels.
Result<RgbaImage> icon_pixels(App& app, const Resources& page, std::optional<Rid> rid) {
  auto image = image_of(page, rid);
  // Two cases leave here: a lookup that failed, whose error goes back to the page, and an image
  // with usable pixels. An image that was found but is not well formed goes on to the fallbacks
  // below.
  if (!image || image->well_formed()) return image;
  if (app.context().default_window_icon.well_formed()) return app.context().default_window_icon;
  // Width 1, height 1 and one RGBA pixel of four zero bytes, so alpha is 0 and nothing is visible.
  return RgbaImage{1, 1, {0, 0, 0, 0}};
}

// Gives commands that have no value to return a JSON null as their reply, and passes an error on
// unchanged.
Result<Json> done(Result<void> r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Common frame of the commands that change an existing tray: find it, run `fn` on it, turn the
// outcome into a reply. The local shared pointer keeps the tray alive until `fn` has returned.
template <class Fn>
Result<Json> on_tray(const Resources& page, Rid rid, Fn fn) {
  auto tray = tray_of(page, rid);
  if (!tray) return std::unexpected(tray.error());
  return done(fn(**tray));
}

// The options of plugin:tray|new that are read before the icon exists.
struct NewOptions {
  std::string id;
  std::optional<Rid> icon;
  std::optional<Rid> menu;
  std::string tooltip;
  std::string title;
  bool template_image = false;
  bool menu_on_left_click = false;
};

// Reads the options by type through small tables of key and member pointer. A key that is absent
// or null leaves the default in NewOptions, a value of the wrong type ends the reading with an
// error that names the option, and unknown keys are ignored. A new option needs a member and a
// table row.
Result<NewOptions> read_options(const Json& o) {
  if (!o.is_object()) return std::unexpected(invalid_type(o, "an object of options"));
  NewOptions out;
  struct Text {
    const char* key;
    std::string NewOptions::*field;
  };
  for (const auto& t :
       {Text{"id", &NewOptions::id}, Text{"tooltip", &NewOptions::tooltip}, Text{"title", &NewOptions::title}}) {
    if (!o.contains(t.key) || o[t.key].is_null()) continue;
    if (!o[t.key].is_string())
      return std::unexpected(std::string("option ") + t.key + ": " + invalid_type(o[t.key], "a string"));
    out.*t.field = o[t.key].get<std::string>();
  }
  struct Flag {
    const char* key;
    bool NewOptions::*field;
  };
  for (const auto& f : {Flag{"iconAsTemplate", &NewOptions::template_image},
                        Flag{"menuOnLeftClick", &NewOptions::menu_on_left_click}}) {
    if (!o.contains(f.key) || o[f.key].is_null()) continue;
    if (!o[f.key].is_boolean())
      return std::unexpected(std::string("option ") + f.key + ": " + invalid_type(o[f.key], "a boolean"));
    out.*f.field = o[f.key].get<bool>();
  }
  for (auto [key, field] : {std::pair{"icon", &NewOptions::icon}, std::pair{"menu", &NewOptions::menu}}) {
    if (!o.contains(key) || o[key].is_null()) continue;
    // Only a non-negative whole number passes: 3 is accepted, while -1 and 3.5 are refused before
    // they could be converted to a Rid.
    if (!o[key].is_number_unsigned())
      return std::unexpected(std::string("option ") + key + ": " + invalid_type(o[key], "a resource id"));
    out.*field = o[key].get<Rid>();
  }
  return out;
}

// Makes the icon in an order that leaves nothing behind on failure: menu and image are looked up
// first, then the icon is added, then its menu is set, and only a finished tray enters the page's
// table.
Result<Json> make_tray(App& app, Resources& page, const NewOptions& o, std::optional<Channel> handler,
                       std::uint64_t serial) {
  std::shared_ptr<MenuNode> menu;
  if (o.menu) {
    auto m = page.get<MenuNode>(*o.menu, "menu");
    if (!m) return std::unexpected(m.error());
    // Other kinds of menu node can be found under a rid as well, but only a whole menu can hang on
    // an icon.
    if ((*m)->menu_kind() != MenuKind::menu)
      return std::unexpected(a_kind((*m)->kind()) + " cannot be a tray menu; make a menu");
    menu = *m;
  }
  auto image = icon_pixels(app, page, o.icon);
  if (!image) return std::unexpected(image.error());

  // A page that names no id gets one from the serial: serial 3 gives "page-tray-3". The local copy
  // is needed after `spec` has been moved away, for the reply.
  const std::string id = o.id.empty() ? "page-tray-" + std::to_string(serial) : o.id;
  auto choice = std::make_shared<MenuChoice>();
  TrayIconSpec spec;
  spec.id = id;
  spec.image = std::move(*image);
  spec.template_image = o.template_image;
  spec.tooltip = o.tooltip;
  spec.title = o.title;
  spec.menu_on_left_click = o.menu_on_left_click;
  spec.private_menu = true;
  // Captures the shared choice because the PageTray does not exist yet. Until set_menu has
  // rendered a menu the chooser is empty and a choice does nothing.
  spec.on_menu = [choice](std::string_view item_id) {
    if (choice->current) choice->current(item_id);
  };
  // Without a handler on_pointer stays unset. With one, the closure owns the channel and its own
  // copy of the id, so it depends on nothing local to this call.
  if (handler)
    spec.on_pointer = [handler = std::move(*handler), id](const PointerEvent& e) {
      handler.send(pointer_message(id, e).dump());
    };
  auto handle = app.add_tray_icon(std::move(spec));
  if (!handle) return std::unexpected(handle.error());
  // From here on the tray owns the icon, and an early return removes it again through the
  // destructor.
  auto tray = std::make_shared<PageTray>(app, std::move(*handle), choice);
  if (menu)
    if (auto r = tray->set_menu(menu); !r) return std::unexpected(r.error());  // the icon goes with `tray`
  // The table takes its reference last, so the page never receives a rid for a tray that could not
  // be completed.
  return Json{{"rid", page.add(tray)}, {"id", id}};
}

}  // namespace

Plugin tray_plugin() {
  // Shared by all copies of the "new" handler, so numbering goes on from call to call.
  auto serial = std::make_shared<std::uint64_t>(0);
  return Plugin{
      "tray",
      {
          command<"options", "handler">("new",
                                        [serial](std::optional<Json> options, std::optional<Channel> handler, App& app,
                                                 Resources& page) -> Result<Json> {
                                          auto o = read_options(options.value_or(Json::object()));
                                          if (!o) return std::unexpected(o.error());
                                          // The serial rises for each call whose options were
                                          // read, also when the page gave its own id. If the first
                                          // call names an id and the second does not, the second
                                          // icon is "page-tray-2".
                                          return make_tray(app, page, *o, std::move(handler), ++*serial);
                                        }),
          command<"id">("get_by_id",
                        [](std::string id, Resources& page) {
                          // Searches the trays in this page's table only, so the id of one of the
                          // application's own icons gives null.
                          for (auto& [rid, tray] : page.all<PageTray>())
                            if (tray->handle().id() == id) return Json(rid);
                          return Json(nullptr);
                        }),
          command<"id">("remove_by_id",
                        [](std::string id, Resources& page) {
                          // Stays false when no tray of this page has the id, so an unknown id is
                          // answered with false and not with an error.
                          bool removed = false;
                          for (auto& [rid, tray] : page.all<PageTray>())
                            if (tray->handle().id() == id) removed = page.close(rid).has_value();
                          return Json(removed);
                        }),
          command<"rid", "icon">("set_icon",
                                 [](std::uint64_t rid, std::optional<std::uint64_t> icon, App& app, Resources& page) {
                                   return on_tray(page, rid, [&](PageTray& t) -> Result<void> {
                                     // With no icon given, the fallbacks of icon_pixels apply, so
                                     // leaving it out does not make the command fail.
                                     auto pixels = icon_pixels(app, page, icon);
                                     if (!pixels) return std::unexpected(pixels.error());
                                     return t.handle().set_image(std::move(*pixels));
                                   });
                                 }),
          command<"rid", "asTemplate">("set_icon_as_template",
                                       [](std::uint64_t rid, bool as_template, Resources& page) {
                                         return on_tray(page, rid, [&](PageTray& t) {
                                           return t.handle().set_template(as_template);
                                         });
                                       }),
          command<"rid", "icon", "asTemplate">(
              "set_icon_with_as_template",
              [](std::uint64_t rid, std::optional<std::uint64_t> icon, bool as_template, App& app, Resources& page) {
                return on_tray(page, rid, [&](PageTray& t) -> Result<void> {
                  auto pixels = icon_pixels(app, page, icon);
                  if (!pixels) return std::unexpected(pixels.error());
                  // The image goes first, and if it is refused the template setting is left as it
                  // was.
                  if (auto r = t.handle().set_image(std::move(*pixels)); !r) return r;
                  return t.handle().set_template(as_template);
                });
              }),
          command<"rid", "menu">("set_menu",
                                 [](std::uint64_t rid, std::optional<std::uint64_t> menu, Resources& page) {
                                   return on_tray(page, rid, [&](PageTray& t) -> Result<void> {
                                     // No menu means an empty one: set_menu also drops the watch
                                     // on the former menu.
                                     if (!menu) return t.set_menu(nullptr);
                                     auto m = page.get<MenuNode>(*menu, "menu");
                                     if (!m) return std::unexpected(m.error());
                                     if ((*m)->menu_kind() != MenuKind::menu)
                                       return std::unexpected(a_kind((*m)->kind()) +
                                                              " cannot be a tray menu; make a menu");
                                     return t.set_menu(*m);
                                   });
                                 }),
          command<"rid", "onLeft">("set_show_menu_on_left_click",
                                   [](std::uint64_t rid, bool on_left, Resources& page) {
                                     return on_tray(page, rid, [&](PageTray& t) {
                                       return t.handle().set_menu_on_left_click(on_left);
                                     });
                                   }),
          // Icons travel to tray hosts as pixels over the bus, so no file is ever written.
          command<"rid", "path">("set_temp_dir_path",
                                 [](std::uint64_t rid, std::optional<std::string>, Resources& page) {
                                   // The path is ignored, but the rid is still looked up, so a rid
                                   // that is no tray of this page gives an error here as in the
                                   // other setters.
                                   return on_tray(page, rid, [](PageTray&) -> Result<void> { return {}; });
                                 }),
          command<"rid", "title">("set_title",
                                  [](std::uint64_t rid, std::optional<std::string> title, Resources& page) {
                                    return on_tray(page, rid, [&](PageTray& t) {
                                      return t.handle().set_title(title.value_or(""));
                                    });
                                  }),
          command<"rid", "tooltip">("set_tooltip",
                                    [](std::uint64_t rid, std::optional<std::string> tooltip, Resources& page) {
                                      return on_tray(page, rid, [&](PageTray& t) {
                                        return t.handle().set_tooltip(tooltip.value_or(""));
                                      });
                                    }),
          command<"rid", "visible">("set_visible",
                                    [](std::uint64_t rid, bool visible, Resources& page) {
                                      return on_tray(page, rid,
                                                     [&](PageTray& t) { return t.handle().set_visible(visible); });
                                    }),
      },
      nullptr};
}

}  // namespace shell::plugins
