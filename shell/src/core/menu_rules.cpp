/*
 * Walks a menu depth first and stops with an error at the first item whose id is empty or already
 * taken.
 */
#include "menu_rules.hpp"

#include <set>
#include <string_view>

namespace shell {

namespace {
// One set serves all levels; its views point into the menu's strings, which must outlive it.
Result<void> check_ids(const Menu& menu, std::set<std::string_view>& seen) {
  for (const auto& entry : menu) {
    const auto* item = std::get_if<MenuItem>(&entry);
    if (!item) continue;
    if (item->id.empty()) return std::unexpected(std::string("tray menu item without an id"));
    if (!seen.insert(item->id).second) return std::unexpected("tray menu item id \"" + item->id + "\" is used twice");
    if (auto r = check_ids(item->entries, seen); !r) return r;
  }
  return {};
}
}  // namespace

Result<void> check_menu(const Menu& menu) {
  std::set<std::string_view> seen;
  return check_ids(menu, seen);
}

}  // namespace shell
