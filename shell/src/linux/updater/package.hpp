#pragma once
// Updating an app that its Debian package installed. The bundle is dpkg's, so the update is
// the release's signed .deb, installed by the package manager as root (apt-get, which also
// brings in any new dependency); dpkg's database then names the version that runs. The
// administrator's side works on its own copy in a staging directory only root can read,
// checked against the hash taken while the signature was verified, and installs it only when
// it is the package that owns the bundle, at the release's version.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "linux/updater/install.hpp"

namespace shell::updater {

inline constexpr std::string_view kNotAPackage = "the update is not a Debian package";

// The Debian version of a release: the same text, with the pre-release part after "~" instead
// of "-" so that dpkg orders 1.0.0~rc.1 before 1.0.0, as semantic versions do.
std::string debian_version(std::string_view version);

// The package that installed the bundle, as dpkg knows it; an error when none did.
Result<std::string> bundle_owner(const std::filesystem::path& bundle);

// As root: copies the .deb read from archive_fd into a staging directory beside the bundle,
// checks its hash, package and version, and installs it with apt-get.
Result<void> install_package_as_administrator(int archive_fd, const std::filesystem::path& bundle,
                                              const Sha256& expected, std::string_view version,
                                              const std::function<void(InstallStep)>& on_step);

}  // namespace shell::updater
