#pragma once
// Unpacking an update into a new bundle directory and checking that it is the release: a
// bundle (it has a marker) of the release's version. Shared by the user's install and root's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace shell::updater {

inline constexpr std::string_view kNotABundle = "the update archive does not hold a bundle (no .bundle marker)";

std::string wrong_bundle_version(std::string_view found, std::string_view expected);

// Unpacks the archive at fd into dest (created; relative to the working directory when
// relative), then checks its marker names version; dest is removed again on any failure.
Result<void> unpack_checked(int fd, const std::filesystem::path& dest, std::string_view version);

}  // namespace shell::updater
