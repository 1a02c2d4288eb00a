#pragma once

#include <filesystem>

#include "shell/ipc.hpp"

namespace shell::updater {

// Removes path and everything under it without following symbolic links. Directories that
// an archive made read-only are made writable by their owner first, so they can be emptied.
Result<void> remove_tree(const std::filesystem::path& path);

}  // namespace shell::updater
