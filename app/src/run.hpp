#pragma once

#include "shell/app.hpp"

namespace halvorine {

// The builder with everything registered: plug-ins, managed state, the start-up callback and
// the command handler.
shell::Builder make_builder();

// Assembles the application and runs it; ends the process and never returns.
[[noreturn]] void run();

}  // namespace halvorine
