#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/window.hpp"
#include "shell/ipc.hpp"

namespace shell {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/<identifier>.
Result<std::filesystem::path> data_dir_for(std::string_view identifier, const EnvLookup& env);

// A per-user directory by the XDG base-directory and user-directory rules: the base
// directories from their variables (absolute values only) or their defaults under $HOME, the
// user directories (download, music, ...) from $XDG_CONFIG_HOME/user-dirs.dirs.
Result<std::filesystem::path> standard_dir_for(StandardDir dir, const EnvLookup& env);

EnvLookup process_env();

}  // namespace shell
