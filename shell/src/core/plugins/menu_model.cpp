/*
 * Keeps a tree of menu nodes in which a menu shares ownership of its items, while each item points
 * back weakly at the menus holding it. Inserting and removing keep both directions in step, then
 * announce a change that climbs the back links and runs watchers on the way. For display the tree
 * is copied into a native menu whose ids are indexes into a list of nodes, and a chosen id finds
 * its node through that list. Accelerator text is parsed separately.
 */
#include "menu_model.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace shell::plugins {

std::string_view MenuNode::kind() const {
  // Indexed by the enumerator's value, so the names must stay in MenuKind's order and a new kind
  // needs an entry here.
  static constexpr std::array<std::string_view, 5> kNames{"menu", "submenu", "menu item", "check menu item",
                                                          "separator"};
  return kNames[std::size_t(kind_)];
}

bool MenuNode::holds(const MenuNode* node) const {
  if (node == this) return true;
  return std::ranges::any_of(items_, [&](const auto& item) { return item->holds(node); });
}

// Checks every item before touching the tree, so a refused call leaves it as it was.
Result<void> MenuNode::insert(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& items) {
  if (!holds_items()) return std::unexpected(a_kind(kind()) + " holds no items");
  if (position > items_.size())
    return std::unexpected("position " + std::to_string(position) + " is past the end of a " + std::string(kind()) +
                           " of " + std::to_string(items_.size()) + " items");
  for (const auto& item : items) {
    if (item->menu_kind() == MenuKind::menu)
      return std::unexpected(std::string("a menu cannot be an item; make a submenu instead"));
    // Asks the incoming item, not this menu: a cycle arises if this node is the item or already
    // sits inside it. holds(), changed() and show() recurse and would never end on one.
    if (item->holds(this)) return std::unexpected(std::string("a menu cannot hold itself"));
  }
  items_.insert(items_.begin() + std::ptrdiff_t(position), items.begin(), items.end());
  // An item listed twice gets two links, matching its two places. The link is empty unless a
  // shared_ptr owns this node.
  for (const auto& item : items) item->parents_.push_back(weak_from_this());
  changed();
  return {};
}

Result<std::shared_ptr<MenuNode>> MenuNode::remove_at(std::size_t position) {
  if (!holds_items()) return std::unexpected(a_kind(kind()) + " holds no items");
  if (position >= items_.size())
    return std::unexpected("no item at position " + std::to_string(position) + " of a " + std::string(kind()) + " of " +
                           std::to_string(items_.size()) + " items");
  auto item = items_[position];
  items_.erase(items_.begin() + std::ptrdiff_t(position));
  // One parent link per place: the item may still sit elsewhere in this menu.
  auto link = std::ranges::find_if(item->parents_, [&](const auto& p) { return p.lock().get() == this; });
  if (link != item->parents_.end()) item->parents_.erase(link);
  changed();
  return item;
}

Result<void> MenuNode::remove(const MenuNode& item) {
  auto it = std::ranges::find_if(items_, [&](const auto& i) { return i.get() == &item; });
  if (it == items_.end())
    return std::unexpected("the " + std::string(item.kind()) + " is not in this " + std::string(kind()));
  auto removed = remove_at(std::size_t(it - items_.begin()));
  if (!removed) return std::unexpected(removed.error());
  return {};
}

// The caller must keep the token, since watchers_ holds it weakly. Dead entries are swept only
// here, when another watcher arrives; changed() just skips them.
std::shared_ptr<MenuNode::Watch> MenuNode::watch(Watch fn) {
  auto token = std::make_shared<Watch>(std::move(fn));
  std::erase_if(watchers_, [](const auto& w) { return w.expired(); });
  watchers_.push_back(token);
  return token;
}

// Runs this node's watchers first, then climbs once per parent link, so an item placed twice in a
// menu runs that menu's watchers twice for one change. Code that sets public fields such as text
// must call this itself.
void MenuNode::changed() {
  // Copies: a watcher may add watchers or change the tree while it runs.
  const auto watchers = watchers_;
  for (const auto& w : watchers)
    if (auto fn = w.lock()) (*fn)();
  const auto parents = parents_;
  for (const auto& p : parents)
    if (auto parent = p.lock()) parent->changed();
}

namespace {

// Numbers depth first, a submenu before its contents: Open, a separator, Edit holding Copy, then
// Quit get 0, none, 1, 2 and 3.
void add_entries(const MenuNode& node, Menu& out, std::vector<std::weak_ptr<MenuNode>>& nodes) {
  for (const auto& item : node.items()) {
    if (item->menu_kind() == MenuKind::separator) {
      out.emplace_back(MenuSeparator{});
      continue;
    }
    // The id is the list's size before the push, hence the index this node is about to take.
    MenuItem native{std::to_string(nodes.size()), item->text, item->enabled};
    nodes.push_back(item);
    if (item->menu_kind() == MenuKind::check) native.checked = item->checked;
    native.accelerator = item->accelerator;
    native.icon = item->icon;
    if (item->menu_kind() == MenuKind::submenu) {
      native.submenu = true;
      add_entries(*item, native.entries, nodes);
    }
    out.emplace_back(std::move(native));
  }
}

}  // namespace

ShownMenu show(const MenuNode& root) {
  ShownMenu shown;
  add_entries(root, shown.menu, shown.nodes);
  return shown;
}

MenuHandler chooser(std::shared_ptr<const ShownMenu> shown, std::function<void(MenuRole)> role) {
  return [shown = std::move(shown), role = std::move(role)](std::string_view native_id) {
    std::size_t index = 0;
    for (char c : native_id) {
      if (c < '0' || c > '9') return;
      index = index * 10 + std::size_t(c - '0');
    }
    if (native_id.empty() || index >= shown->nodes.size()) return;
    auto node = shown->nodes[index].lock();
    // Looks at the live node, so an item destroyed or disabled since the menu was shown does
    // nothing.
    if (!node || !node->enabled) return;
    if (node->menu_kind() == MenuKind::check) {
      node->checked = !node->checked;
      // Watchers run before the handler is told; the local shared_ptr keeps the node alive if one
      // of them drops it.
      node->changed();
    }
    if (node->handler) node->handler->send(Json(node->id).dump());
    if (node->role != MenuRole::none && role) role(node->role);
  };
}

namespace {

struct Modifier {
  std::string_view name;       // as written, case-insensitively
  std::string_view canonical;  // as kept
};
constexpr Modifier kModifiers[] = {
    {"ctrl", "Ctrl"},   {"control", "Ctrl"}, {"cmdorctrl", "Ctrl"}, {"commandorcontrol", "Ctrl"},
    {"shift", "Shift"}, {"alt", "Alt"},      {"option", "Alt"},     {"super", "Super"},
    {"meta", "Super"},  {"cmd", "Super"},    {"command", "Super"},
};
constexpr std::string_view kNamedKeys[] = {
    "Space",    "Tab", "Enter", "Escape", "Backspace", "Delete", "Insert", "Home",  "End",    "PageUp",
    "PageDown", "Up",  "Down",  "Left",   "Right",     "Plus",   "Minus",  "Comma", "Period", "Slash",
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> key_name(std::string_view key) {
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
    return std::string(1, char(std::toupper(static_cast<unsigned char>(key[0]))));
  const auto l = lower(key);
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' && std::all_of(l.begin() + 1, l.end(), ::isdigit)) {
    // At most two digits reach stoi, so it cannot overflow. "f05" gives "F5"; "f0" and "f25" fall
    // through and match no named key.
    const int n = std::stoi(l.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  for (auto named : kNamedKeys)
    if (lower(named) == l) return std::string(named);
  return std::nullopt;
}

}  // namespace

// The last part is the key and those before it are modifiers, kept in the order written:
// "shift+CmdOrCtrl+s" gives "Shift+Ctrl+S".
Result<std::string> normalise_accelerator(std::string_view text) {
  const auto bad = [&] {
    return std::unexpected("invalid accelerator \"" + std::string(text) +
                           "\": expected modifiers and one key joined by \"+\", e.g. \"Ctrl+Shift+S\"");
  };
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto plus = text.find('+', start);
    // A "+" always separates, so "Ctrl++" splits into "Ctrl" and two empty parts and is refused;
    // that key is written "Plus".
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto l = lower(parts[i]);
    const auto m = std::ranges::find(kModifiers, l, &Modifier::name);
    if (m == std::end(kModifiers)) return bad();
    if (out.find(m->canonical) != std::string::npos) continue;  // CmdOrCtrl+Ctrl is one Ctrl
    out += std::string(m->canonical) + "+";
  }
  auto key = key_name(parts.back());
  if (!key) return bad();
  return out + *key;
}

}  // namespace shell::plugins
