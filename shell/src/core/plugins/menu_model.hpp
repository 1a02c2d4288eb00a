#pragma once
// Menus a page builds: a tree of nodes it holds by handle. An item may sit in several menus;
// whoever shows a menu (a window's menu bar, a tray icon) watches it and shows it again when
// anything inside it changes. Shown natively, each item gets an id of its own ("0", "1", ...)
// so page-chosen ids can repeat and never reach anyone else's menu handlers.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/resources.hpp"
#include "shell/tray.hpp"

namespace shell::plugins {

enum class MenuKind { menu, submenu, item, check, separator };

// What an item does besides telling its handler, for the standard items of a default menu.
enum class MenuRole { none, quit, undo, redo, cut, copy, paste, select_all };

class MenuNode final : public Resource, public std::enable_shared_from_this<MenuNode> {
 public:
  static constexpr std::string_view handle_kind = "menu";
  explicit MenuNode(MenuKind kind) : kind_(kind) {}
  std::string_view kind() const override;
  MenuKind menu_kind() const { return kind_; }
  bool holds_items() const { return kind_ == MenuKind::menu || kind_ == MenuKind::submenu; }

  std::string id;  // the page's name for it, reported when it is chosen
  std::string text;
  bool enabled = true;
  bool checked = false;     // check items
  std::string accelerator;  // normalised ("Ctrl+Shift+S"); empty: none
  RgbaImage icon;
  MenuRole role = MenuRole::none;
  std::optional<Channel> handler;  // receives the id each time the item is chosen

  const std::vector<std::shared_ptr<MenuNode>>& items() const { return items_; }
  // Puts items at `position` (0..size); refuses what would make a menu hold itself, or a
  // menu (not a submenu) inside another.
  Result<void> insert(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& items);
  Result<std::shared_ptr<MenuNode>> remove_at(std::size_t position);
  Result<void> remove(const MenuNode& item);

  // `fn` runs after each change inside this node (its own, or any item's at any depth) while
  // the returned token lives.
  using Watch = std::function<void()>;
  std::shared_ptr<Watch> watch(Watch fn);
  // Tells every watcher of this node and of every menu holding it.
  void changed();

 private:
  bool holds(const MenuNode* node) const;  // at any depth, itself included

  MenuKind kind_;
  std::vector<std::shared_ptr<MenuNode>> items_;
  std::vector<std::weak_ptr<MenuNode>> parents_;
  std::vector<std::weak_ptr<Watch>> watchers_;
};

// A menu as the platform shows it, and what choosing each of its items means.
struct ShownMenu {
  Menu menu;
  std::vector<std::weak_ptr<MenuNode>> nodes;  // by native id
};
ShownMenu show(const MenuNode& root);

// The native chosen-item handler for a shown menu: a check item flips, then its handler gets
// the item's id; a role item does its job through `role`.
MenuHandler chooser(std::shared_ptr<const ShownMenu> shown, std::function<void(MenuRole)> role);

// "Ctrl+Shift+s" -> "Ctrl+Shift+S": modifiers (Ctrl/Control, CmdOrCtrl/CommandOrControl,
// Shift, Alt/Option, Super/Meta/Cmd/Command) then one key (a letter, a digit, F1..F24 or a
// named key); an error naming the text otherwise.
Result<std::string> normalise_accelerator(std::string_view text);

}  // namespace shell::plugins
