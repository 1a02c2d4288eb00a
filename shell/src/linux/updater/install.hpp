#pragma once
// Replacing the installed bundle with an update (Linux).
//
// A bundle is a directory B holding the executable at B/bin/<exe> and a marker file
// B/.bundle. The new version is unpacked beside B, in a staging directory named
// ".<B's name>.update-XXXXXX" on the same file system, and swapped with B in one step
// (renameat2 with RENAME_EXCHANGE); the old version, now in the staging directory, is
// removed afterwards. At every moment B is a complete bundle, old or new, so a crash at
// any point loses nothing; what it leaves is recognised by the staging name and removed by
// clean_install_leftovers at the next start.
//
// When B's directory is not writable, the new version is unpacked into scratch space and a
// shell command run with administrator rights (pkexec) copies it beside B and swaps it in,
// keeping the old bundle until the new one is in place.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace shell::updater {

// A development run has no bundle, so there is nothing to replace.
inline constexpr std::string_view kNoBundle = "Failed to determine updater package extract path.";
inline constexpr std::string_view kPrivilegedMoveFailed = "Failed to move the new app into place";
inline constexpr std::string_view kNotABundle = "the update archive does not hold a bundle (no .bundle marker)";

// Runs a /bin/sh command with administrator rights; an error when it failed or the user
// declined. Blocks until the command has ended.
using PrivilegedRunner = std::function<Result<void>(const std::string& shell_command)>;

// pkexec /bin/sh -c <command>: polkit asks for the password.
PrivilegedRunner pkexec_runner();

enum class InstallStep { unpacked, swapped, cleaned };

struct InstallOptions {
  std::filesystem::path scratch_dir;  // unpacking space when B's directory is not writable
  PrivilegedRunner privileged;        // pkexec_runner() in the application
  std::function<void(InstallStep)> on_step;  // optional: after each step
};

// Installs the archive read from fd (a verified update) over the bundle. Fails with
// kNoBundle when there is no bundle, kNotABundle when the archive holds something else,
// kPrivilegedMoveFailed when the administrator command fails or is cancelled, otherwise
// the failing step's error; the installed bundle is then unchanged.
Result<void> install_bundle(int archive_fd, const std::optional<std::filesystem::path>& bundle,
                            const InstallOptions& options);

// Removes what an interrupted install left beside the bundle; returns how many were found.
std::size_t clean_install_leftovers(const std::filesystem::path& bundle);

// 'text' for /bin/sh, an embedded ' written as '\''.
std::string shell_quote(std::string_view text);

// The administrator command: copy the unpacked bundle to `staging` beside the bundle, move
// the bundle to `backup`, move `staging` into its place and remove `backup`; if that last
// move fails the backup goes back. A partial copy is removed whatever happens.
std::string privileged_swap_command(const std::filesystem::path& unpacked, const std::filesystem::path& bundle,
                                    const std::filesystem::path& staging, const std::filesystem::path& backup);

}  // namespace shell::updater
