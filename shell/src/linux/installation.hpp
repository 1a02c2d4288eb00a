#pragma once
// Where the program runs from, and starting it again.

#include <filesystem>
#include <optional>
#include <string>

#include "../platform/native.hpp"

namespace shell::gtk {

// The directory bundle holding `executable`: B when the file is B/bin/<name> and B holds the
// marker file; none otherwise.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// This process's executable (resolved now, so a later swap of the bundle does not change it),
// its bundle and its arguments.
platform::Launch locate_launch();

// The program to start on restart: the bundle's executable path when there is a bundle (after
// an update, the new file), else the file that was started.
std::filesystem::path restart_target(const platform::Launch& launch);

// execv of restart_target with the same arguments; returns the reason when it fails.
std::string exec_installed(const platform::Launch& launch);

}  // namespace shell::gtk
