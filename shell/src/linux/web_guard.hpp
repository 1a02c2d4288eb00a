#pragma once
// The shell's web-process guard (web_extension/) in every web process of a context. It is
// looked for beside the running program only: in its bundle, or, for a program run from the
// build tree it was built in, in that tree.

#include <webkit2/webkit2.h>

#include "shell/ipc.hpp"

namespace shell::gtk {

// Before anything loads in the context. An error when the guard is not where it must be: the
// frames' rules would then be missing from every page.
Result<void> load_web_guard(WebKitWebContext* context);

}  // namespace shell::gtk
