#pragma once
// Updating an app that its Debian package installed. The bundle is dpkg's, so the update is
// the release's signed .deb, installed by the package manager as root (apt-get, which also
// brings in any new dependency); dpkg's database then names the version that runs. Root
// verifies the package's signature itself before apt-get sees it (administrator.hpp), and
// installs it only when it is the package that owns the bundle, at the signed version.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "linux/updater/helper_command.hpp"
#include "linux/updater/install.hpp"

namespace shell::updater {

inline constexpr std::string_view kNotAPackage = "the update is not a Debian package";

// The Debian version of a release: the same text, with the pre-release part after "~" instead
// of "-" so that dpkg orders 1.0.0~rc.1 before 1.0.0, as semantic versions do.
std::string debian_version(std::string_view version);

// The package that installed the bundle, as dpkg knows it; an error when none did.
Result<std::string> bundle_owner(const std::filesystem::path& bundle);

// As root: the verified .deb, open as deb_fd and named `name` in root's staging directory
// dir_fd, is installed with apt-get (run inside that directory) when it is the package owning
// bundle at the command's version; a downgrade only when the command is one.
Result<void> install_package_as_administrator(const std::filesystem::path& bundle, int dir_fd, const std::string& name,
                                              int deb_fd, const HelperCommand& command,
                                              const std::function<void(InstallStep)>& on_step);

}  // namespace shell::updater
