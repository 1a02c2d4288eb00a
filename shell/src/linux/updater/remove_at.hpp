#pragma once
// Removing a tree by descriptors: every step is taken relative to an open directory and no
// symbolic link is followed, so nothing anyone renames meanwhile can redirect it.

#include <string>

#include "shell/ipc.hpp"

namespace shell::updater {

// Removes dir_fd/name and everything under it; nothing there is no error. Directories an
// archive made read-only are made writable by their owner first, so they can be emptied.
Result<void> remove_tree_at(int dir_fd, const std::string& name);

}  // namespace shell::updater
