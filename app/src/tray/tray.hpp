#pragma once
// The tray status item: built once by the start-up callback, then driven only by the page's
// set_tray_state. Its menu reads: the status line (disabled), a separator, "Show Window",
// "Quit Halvorine"; a left click on the icon brings the main window forward.

#include <string_view>

#include "shell/app.hpp"

namespace halvorine {

// The id the shell keeps the icon under.
inline constexpr std::string_view kTrayIconId = "main";

// Main thread. Creates the icon showing Halvorine, Idle and keeps it with the shell, then
// stores the status item in TrayState. The shell's error when the icon cannot be created;
// "tray state lock" when TrayState is missing or poisoned.
shell::Result<void> build_tray(shell::App& app);

// Shows the brand and mode that the page's texts name: the icon's image, template flag and
// tooltip, then the status line under TrayState's lock, set on the main thread (from another
// thread this waits for it). Failures of the shell's operations are dropped. A missing or
// poisoned TrayState is an internal fault, as in build_tray: set_state throws
// std::logic_error("tray state lock") after the icon is set, which the command boundary turns
// into the failed call "command set_tray_state failed: tray state lock".
void set_state(shell::App& app, std::string_view product, std::string_view status);

// Shows, unminimises and focuses the main window; nothing when there is none.
void show_main(shell::App& app);

}  // namespace halvorine
