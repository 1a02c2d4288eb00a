#pragma once
// Replacing the installed bundle with an update (Linux).
//
// A bundle is a directory B holding the executable at B/bin/<exe> and a marker file
// B/.bundle naming the bundle and its version ("<id> <version>"). The new version is
// unpacked beside B, in a staging directory named ".<B's name>.update-XXXXXX" on the same
// file system, its marker's version is compared with the release's, and it is swapped with
// B in one step (renameat2 with RENAME_EXCHANGE); the old version, now in the staging
// directory, is removed afterwards. At every moment B is a complete bundle, old or new, so a
// crash at any point loses nothing; what it leaves is recognised by the staging name and
// removed by clean_install_leftovers at the next start.
//
// A bundle its Debian package installed is never swapped: package.hpp says how it is updated.
//
// When the user may not write B's directory or B itself, the bundle's helper program
// (B/libexec/install-update) runs as root through pkexec (administrator.hpp). It is given the
// signature and the archive, and checks both itself with the key its own bundle carries.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"
#include "linux/updater/bundle_unpack.hpp"
#include "updater/platform.hpp"

namespace shell::updater {

// A development run has no bundle, so there is nothing to replace.
inline constexpr std::string_view kNoBundle = "Failed to determine updater package extract path.";
inline constexpr std::string_view kPrivilegedMoveFailed = "Failed to move the new app into place";

// The bundle's helper, and the updater key root checks with, relative to the bundle.
inline constexpr std::string_view kHelperPath = "libexec/install-update";
inline constexpr std::string_view kHelperKeyPath = "libexec/install-update.key";

// Runs a program with administrator rights, stdin_fd as its standard input; an error when it
// failed or the user declined. Blocks until the program has ended.
using PrivilegedRunner = std::function<Result<void>(const std::vector<std::string>& argv, int stdin_fd)>;

// pkexec <argv...>: polkit asks for the password. A failure of the program itself adds the
// last line it wrote to its standard error to kPrivilegedMoveFailed. A test build may name
// another program that takes pkexec's arguments and exit statuses.
inline constexpr std::string_view kPkexec = "/usr/bin/pkexec";
PrivilegedRunner pkexec_runner(std::filesystem::path program = std::filesystem::path(kPkexec));

enum class InstallStep { unpacked, swapped, cleaned };

struct InstallOptions {
  std::filesystem::path helper;              // the privileged helper to run; see kHelperPath
  PrivilegedRunner privileged;               // pkexec_runner() in the application
  std::function<void(InstallStep)> on_step;  // optional: after each step
};

// Installs the verified archive over the bundle. Fails with kNoBundle when there is no
// bundle, kNotABundle or wrong_bundle_version() when the archive holds something else,
// kPrivilegedMoveFailed when the administrator step fails or is cancelled, otherwise the
// failing step's error; the installed bundle is then unchanged. Once the new bundle is in
// place the install succeeds, even if removing the old one fails (the next start does).
Result<void> install_bundle(const VerifiedArchive& archive, const std::optional<std::filesystem::path>& bundle,
                            const InstallOptions& options);

// The same for a bundle its Debian package installed: the archive must be a .deb, and the
// helper installs it through the package manager (package.hpp), whoever may write the bundle.
Result<void> install_package(const VerifiedArchive& archive, const std::optional<std::filesystem::path>& bundle,
                             const InstallOptions& options);

// Removes what an interrupted install left beside the bundle; returns how many were found.
std::size_t clean_install_leftovers(const std::filesystem::path& bundle);

// The updater's platform for a bundle (none: a development run) of the given install kind,
// installing with options. updater_platform() is this with the bundle's own helper and pkexec.
UpdaterPlatform linux_updater_platform(std::optional<std::filesystem::path> bundle, InstallOptions options,
                                       std::string_view kind = kDirectoryBundle);

}  // namespace shell::updater
