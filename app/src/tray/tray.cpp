#include "tray/tray.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "tray/icons.hpp"
#include "tray/tray_model.hpp"
#include "tray/tray_state.hpp"

namespace halvorine {

namespace {

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kStatusItem = "tray-status";
constexpr std::string_view kShowItem = "tray-show";
constexpr std::string_view kQuitItem = "tray-quit";
constexpr int kQuitStatus = 0;

struct MenuAction {
  std::string_view item_id;
  void (*run)(shell::App&);
};
// Every menu event of the application arrives here; other ids (the status item is disabled
// and sends none) do nothing.
constexpr MenuAction kMenuActions[] = {
    {kShowItem, [](shell::App& app) { show_main(app); }},
    {kQuitItem, [](shell::App& app) { app.exit(kQuitStatus); }},
};

void on_menu(shell::App& app, std::string_view item_id) {
  for (const auto& action : kMenuActions)
    if (action.item_id == item_id) action.run(app);
}

// A left click, once the button is up; every other pointer event does nothing.
void on_pointer(shell::App& app, const shell::PointerEvent& event) {
  if (event.kind == shell::PointerKind::click && event.button == shell::PointerButton::left &&
      event.state == shell::ButtonState::up)
    show_main(app);
}

shell::Menu tray_menu() {
  return {
      shell::MenuItem{std::string(kStatusItem), std::string(info(TrayMode::Idle).status_line), false},
      shell::MenuSeparator{},
      shell::MenuItem{std::string(kShowItem), "Show Window", true},
      shell::MenuItem{std::string(kQuitItem), "Quit Halvorine", true},
  };
}

// A missing or poisoned TrayState cannot be mended from here. Thrown, it reaches the shell's
// boundary for faults: a page call fails with "command set_tray_state failed: tray state lock",
// a closure posted to the loop is reported there.
[[noreturn]] void internal_fault(std::string_view fault) { throw std::logic_error(std::string(fault)); }

void set_status_text(TrayState::Lock& locked, std::string line) {
  if (auto& item = locked->status_item) (void)item->set_text(std::move(line));
}

// Main thread: sets the line left by set_status_line once the lock is free, retrying from
// the loop until then.
void set_deferred_line(shell::App& app, const std::shared_ptr<TrayState>& state) {
  auto locked = state->try_lock();
  if (!locked) {
    state->deferred_line().reset();
    internal_fault(locked.error());
  }
  if (!*locked) {
    app.post([&app, state] { set_deferred_line(app, state); });
    return;
  }
  if (auto line = std::exchange(state->deferred_line(), std::nullopt)) set_status_text(**locked, std::move(*line));
}

void set_status_line(shell::App& app, std::string line) {
  auto state = app.state<TrayState>();
  if (!state) internal_fault(kTrayStateFault);
  if (!app.on_main_thread()) {
    // Holds the lock until the main thread has set the text, so lines land in call order.
    auto locked = state->lock();
    if (!locked) internal_fault(locked.error());
    return set_status_text(*locked, std::move(line));
  }
  // The main thread never waits for the lock: its holder may be waiting for this thread to
  // set that holder's text. While the lock is busy the line waits in the state, a later one
  // replacing it, and is set from the loop once the holder is done.
  if (state->deferred_line()) {
    state->deferred_line() = std::move(line);
    return;
  }
  auto locked = state->try_lock();
  if (!locked) internal_fault(locked.error());
  if (!*locked) {
    state->deferred_line() = std::move(line);
    app.post([&app, state] { set_deferred_line(app, state); });
    return;
  }
  set_status_text(**locked, std::move(line));
}

}  // namespace

shell::Result<void> build_tray(shell::App& app) {
  auto icon = app.add_tray_icon(shell::TrayIconSpec{
      .id = std::string(kTrayIconId),
      .image = icon_for(TrayBrand::Halvorine, TrayMode::Idle),
      .template_image = info(TrayMode::Idle).template_image,
      .icon_name = std::string(tray_icon_name(TrayBrand::Halvorine, TrayMode::Idle)),
      .icon_theme_path = tray_icon_theme(app.installation()),
      .tooltip = tray_tooltip(TrayBrand::Halvorine, TrayMode::Idle),
      .menu = tray_menu(),
      .menu_on_left_click = false,
      .on_menu = [&app](std::string_view item_id) { on_menu(app, item_id); },
      .on_pointer = [&app](const shell::PointerEvent& event) { on_pointer(app, event); },
  });
  if (!icon) return std::unexpected(icon.error());
  auto status_item = icon->menu_item(kStatusItem);
  if (!status_item) return std::unexpected(status_item.error());

  auto state = app.state<TrayState>();
  if (!state) return std::unexpected(std::string(kTrayStateFault));
  // Waiting is safe here: until the item is stored, no holder waits for the main thread.
  auto locked = state->lock();
  if (!locked) return std::unexpected(locked.error());
  (*locked)->status_item = std::move(*status_item);
  return {};
}

void set_state(shell::App& app, std::string_view product, std::string_view status) {
  const TrayBrand brand = tray_brand_from(product);
  const TrayMode mode = tray_mode_from(status);
  const auto state = app.state<TrayState>();
  const TrayMode before = state ? state->exchange_mode(mode) : mode;
  const bool starts_recording = mode == TrayMode::Recording && before != TrayMode::Recording;
  if (auto icon = app.tray_icon(kTrayIconId)) {
    (void)icon->set_image(icon_for(brand, mode));
    (void)icon->set_template(info(mode).template_image);
    (void)icon->set_icon_name(std::string(tray_icon_name(brand, mode)));
    (void)icon->set_tooltip(tray_tooltip(brand, mode));
    // The people in the room must learn that they are recorded, tray or no tray.
    if (starts_recording) {
      auto notice = recording_notice(brand);
      (void)icon->notify_unseen(std::move(notice.summary), std::move(notice.body));
    }
  }
  set_status_line(app, std::string(info(mode).status_line));
}

void show_main(shell::App& app) { (void)app.show_window(kMainWindow); }

}  // namespace halvorine
