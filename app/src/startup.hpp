#pragma once

#include "shell/app.hpp"

namespace halvorine {

// The start-up callback: the version marker, then the tray. A tray failure aborts start-up.
shell::Result<void> startup(shell::App& app);

}  // namespace halvorine
