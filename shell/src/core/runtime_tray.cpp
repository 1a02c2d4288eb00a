// The tray icons a running application keeps: created on the main thread, found by id from
// any thread, changed on the main thread, and removed when the loop ends. Every icon's menu
// events go to the application's menu-event listeners.

#include <algorithm>
#include <condition_variable>

#include "menu_rules.hpp"
#include "runtime.hpp"

namespace shell {

namespace {
std::string no_icon(std::string_view id) { return "no tray icon with the id \"" + std::string(id) + "\""; }

// Depth-first, leaves only: a submenu contributes its children's ids but not its own, and entries
// that are not a MenuItem are skipped. A menu of item "a" and a submenu "b" holding "c" yields
// "a", "c".
void collect_item_ids(const Menu& menu, std::vector<std::string>& out) {
  for (const auto& entry : menu)
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      if (item->submenu) collect_item_ids(item->entries, out);
      else out.push_back(item->id);
    }
}
}  // namespace

// The closure holds only a weak reference, so one that runs after alive_ has gone does nothing.
// Locking it keeps the pointer cell alive, not the runtime itself.
void Runtime::post_while_alive(std::function<void(Runtime&)> fn) {
  post([weak = std::weak_ptr<Runtime*>(alive_), fn = std::move(fn)] {
    if (auto alive = weak.lock()) fn(**alive);
  });
}

// Every check comes before the native icon is created, so a refused spec leaves nothing behind.
// The lookup by id takes trays_mutex_ itself, which is why this function locks it only at the end.
Result<TrayIconHandle> Runtime::add_tray_icon(TrayIconSpec spec) {
  if (!on_main_thread()) return std::unexpected(std::string("add_tray_icon must be called on the main thread"));
  if (spec.id.empty()) return std::unexpected(std::string("tray icon without an id"));
  if (tray_icon(spec.id)) return std::unexpected("a tray icon with the id \"" + spec.id + "\" exists already");
  if (auto ok = check_menu(spec.menu); !ok) return std::unexpected(ok.error());
  // The ids are taken here because the spec is moved into the native call below.
  KeptTray kept{spec.id, {}};
  collect_item_ids(spec.menu, kept.item_ids);

  // The icon reports its menu's events to every listener of the application; its own
  // handler becomes one of them once the icon exists. A private icon's events stay its own.
  MenuHandler own;
  if (!spec.private_menu) {
    own = std::move(spec.on_menu);
    spec.on_menu = [this](std::string_view item_id) { menu_event(item_id); };
  }
  auto icon = native_->create_tray_icon(std::move(spec));
  if (!icon) return std::unexpected(icon.error());
  // Added only after creation succeeded, so a failed icon leaves no listener. It is empty for a
  // private menu or a spec without a handler.
  if (own) menu_listeners_.push_back(std::move(own));
  tray_icons_.push_back(std::move(*icon));
  std::lock_guard lock(trays_mutex_);
  // Copied rather than moved, as the id is still needed for the handle.
  trays_.push_back(kept);
  return TrayIconHandle(*this, std::move(kept.id));
}

// The handle carries the id, not a pointer to the icon. It may outlive the icon, and a change made
// through it looks the id up again.
std::optional<TrayIconHandle> Runtime::tray_icon(std::string_view id) {
  std::lock_guard lock(trays_mutex_);
  if (std::ranges::find(trays_, id, &KeptTray::id) == trays_.end()) return std::nullopt;
  return TrayIconHandle(*this, std::string(id));
}

// Returns false both off the main thread and for an unknown id. The id leaves trays_ first, so
// other threads stop finding the icon before it is destroyed, and the lock is released by then.
bool Runtime::remove_tray_icon(std::string_view id) {
  if (!on_main_thread()) return false;
  auto it = std::ranges::find(tray_icons_, id, [](const auto& icon) -> const std::string& { return icon->id(); });
  if (it == tray_icons_.end()) return false;
  {
    std::lock_guard lock(trays_mutex_);
    std::erase_if(trays_, [&](const KeptTray& t) { return t.id == id; });
  }
  // Out of the list before it goes, in case going reaches back here.
  auto gone = std::move(*it);
  tray_icons_.erase(it);
  return true;
}

// Replaces the whole list rather than merging. An id that is no longer kept is ignored, since the
// icon may have been removed meanwhile.
void Runtime::tray_menu_changed(std::string_view id, const Menu& menu) {
  std::lock_guard lock(trays_mutex_);
  auto it = std::ranges::find(trays_, id, &KeptTray::id);
  if (it == trays_.end()) return;
  it->item_ids.clear();
  collect_item_ids(menu, it->item_ids);
}

bool Runtime::has_menu_item(std::string_view icon_id, std::string_view item_id) const {
  std::lock_guard lock(trays_mutex_);
  auto it = std::ranges::find(trays_, icon_id, &KeptTray::id);
  return it != trays_.end() && std::ranges::find(it->item_ids, item_id) != it->item_ids.end();
}

void Runtime::on_menu_event(MenuHandler listener) {
  if (!listener) return;
  if (!on_main_thread()) {
    // Mutable so that the listener can be moved out of the closure, which therefore must run only
    // once.
    post_while_alive([listener = std::move(listener)](Runtime& self) mutable { self.on_menu_event(std::move(listener)); });
    return;
  }
  menu_listeners_.push_back(std::move(listener));
}

void Runtime::menu_event(std::string_view item_id) {
  // By index and by copy: a listener may add listeners while it runs.
  for (std::size_t i = 0; i < menu_listeners_.size(); ++i) {
    const MenuHandler listener = menu_listeners_[i];
    run_guarded("a menu-event listener", [&] { listener(item_id); });
  }
}

// Off the main thread, success means only that the change was queued: an unknown id or a failing
// change is then dropped without a report.
Result<void> Runtime::change_tray(const std::string& id, TrayChange change) {
  if (!on_main_thread()) {
    post_while_alive([id, change = std::move(change)](Runtime& self) { (void)self.change_tray(id, change); });
    return {};
  }
  auto it = std::ranges::find(tray_icons_, id, [](const auto& icon) -> const std::string& { return icon->id(); });
  if (it == tray_icons_.end()) return std::unexpected(no_icon(id));
  return change(**it);
}

Result<void> Runtime::change_tray_and_wait(const std::string& id, TrayChange change) {
  // Waiting here on the main thread would block the very thread that has to run the closure.
  if (on_main_thread()) return change_tray(id, std::move(change));

  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<void>> result;
  };
  // Answers once the closure is gone: with the change's result when it ran, or with an error
  // when it was dropped without running (the runtime ended first).
  struct Completion {
    explicit Completion(std::shared_ptr<Answer> a) : answer(std::move(a)) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    std::shared_ptr<Answer> answer;
    Result<void> result = std::unexpected(std::string("the application ended before the change was made"));
    ~Completion() {
      std::lock_guard lock(answer->mutex);
      answer->result = std::move(result);
      answer->done.notify_all();
    }
  };
  auto answer = std::make_shared<Answer>();
  // The shared pointer lets the closure be copied, as std::function requires, while the answer is
  // still given once, when the last copy goes. This function must keep no reference to the
  // Completion itself, or the wait below would never end. Answer is shared separately because the
  // waiter may return while the destructor is still using the mutex.
  post_while_alive([completion = std::make_shared<Completion>(answer), id,
                    change = std::move(change)](Runtime& self) { completion->result = self.change_tray(id, change); });
  std::unique_lock lock(answer->mutex);
  answer->done.wait(lock, [&] { return answer->result.has_value(); });
  return std::move(*answer->result);
}

// The ids go first, so lookups from other threads already fail while the icons are being
// destroyed. The listeners are cleared last, after the icons that report to them.
void Runtime::drop_tray_icons() {
  {
    std::lock_guard lock(trays_mutex_);
    trays_.clear();
  }
  tray_icons_.clear();
  menu_listeners_.clear();
}

// The application handle and the tray handles forward to the runtime.

Result<TrayIconHandle> App::add_tray_icon(TrayIconSpec spec) { return runtime_->add_tray_icon(std::move(spec)); }
std::optional<TrayIconHandle> App::tray_icon(std::string_view id) const { return runtime_->tray_icon(id); }
void App::on_menu_event(MenuHandler listener) { runtime_->on_menu_event(std::move(listener)); }
bool App::remove_tray_icon(std::string_view id) { return runtime_->remove_tray_icon(id); }

Result<void> TrayIconHandle::set_menu(Menu menu) const {
  // Checked before anything is queued, so a caller on another thread still learns of a bad menu.
  if (auto ok = check_menu(menu); !ok) return ok;
  auto ids = menu;
  auto r = runtime_->change_tray(id_, [menu = std::move(menu)](TrayIcon& icon) { return icon.set_menu(menu); });
  // Off the main thread this runs as soon as the change is queued, so menu_item() can find the new
  // ids before the icon has its new menu.
  if (r) runtime_->tray_menu_changed(id_, ids);
  return r;
}

Result<void> TrayIconHandle::set_title(std::string title) const {
  return runtime_->change_tray(id_, [title = std::move(title)](TrayIcon& icon) { return icon.set_title(title); });
}

Result<void> TrayIconHandle::set_visible(bool visible) const {
  return runtime_->change_tray(id_, [visible](TrayIcon& icon) { return icon.set_visible(visible); });
}

Result<void> TrayIconHandle::set_menu_on_left_click(bool on_left_click) const {
  return runtime_->change_tray(id_,
                               [on_left_click](TrayIcon& icon) { return icon.set_menu_on_left_click(on_left_click); });
}

Result<void> TrayIconHandle::notify_unseen(std::string summary, std::string body) const {
  return runtime_->change_tray(id_, [summary = std::move(summary), body = std::move(body)](TrayIcon& icon) {
    return icon.notify_unseen(summary, body);
  });
}

Result<void> TrayIconHandle::set_image(RgbaImage image) const {
  return runtime_->change_tray(id_, [image = std::move(image)](TrayIcon& icon) { return icon.set_image(image); });
}

Result<void> TrayIconHandle::set_template(bool template_image) const {
  return runtime_->change_tray(id_, [template_image](TrayIcon& icon) { return icon.set_template(template_image); });
}

Result<void> TrayIconHandle::set_icon_name(std::string icon_name) const {
  return runtime_->change_tray(id_, [icon_name = std::move(icon_name)](TrayIcon& icon) { return icon.set_icon_name(icon_name); });
}

Result<void> TrayIconHandle::set_tooltip(std::string tooltip) const {
  return runtime_->change_tray(id_, [tooltip = std::move(tooltip)](TrayIcon& icon) { return icon.set_tooltip(tooltip); });
}

// Looks in the recorded ids, not in the icon, so it works from any thread. A submenu's own id is
// not found.
Result<MenuItemHandle> TrayIconHandle::menu_item(std::string_view item_id) const {
  if (!runtime_->has_menu_item(id_, item_id))
    return std::unexpected("tray menu has no item \"" + std::string(item_id) + "\"");
  return MenuItemHandle(*this, std::string(item_id));
}

// Unlike the icon's setters, this waits, so a caller on another thread gets the icon's real
// result.
Result<void> MenuItemHandle::set_text(std::string text) const {
  return icon_.runtime_->change_tray_and_wait(
      icon_.id_, [item_id = item_id_, text = std::move(text)](TrayIcon& icon) { return icon.set_item_text(item_id, text); });
}

}  // namespace shell
