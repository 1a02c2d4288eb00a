#pragma once
// The app's side of the root helper's standard input: the signature's text, then the
// verified file, written from a thread of its own while the helper (behind the administrator's
// prompt) reads as it likes.

#include <functional>

#include "shell/ipc.hpp"
#include "updater/platform.hpp"

namespace shell::updater {

// Calls run with the descriptor to give the helper as its standard input, and returns what
// run returns. The writer stops when the helper goes, whether or not it read everything.
Result<void> with_helper_input(const VerifiedArchive& archive, const std::function<Result<void>(int input_fd)>& run);

}  // namespace shell::updater
