#pragma once
// What every menu handed to a platform has been checked for (a tray icon's, a window's bar, a
// menu opened over a window): menu events name the item chosen by its id, so each item has
// one, and no two share it, at any depth.

#include "shell/tray.hpp"

namespace shell {

Result<void> check_menu(const Menu& menu);

}  // namespace shell
