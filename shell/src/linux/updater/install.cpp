/*
 * Replaces the installed bundle from the app's side, as the user where permissions allow it and
 * through the privileged helper where they do not. install_bundle stages the archive beside the
 * bundle and swaps it in; a permission error, either in making the staging directory or in the
 * swap, sends the same archive to run_helper. install_package goes to run_helper without trying a
 * swap. Staging directories are named with staging_prefix, by which clean_install_leftovers
 * recognises them at a later start.
 */
#include "linux/updater/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <variant>
#include <vector>

#include "shell/installation.hpp"
#include "updater/remove_tree.hpp"
#include "updater/semver.hpp"
#include "updater/staging.hpp"
#include "linux/updater/helper_command.hpp"
#include "linux/updater/helper_input.hpp"
#include "linux/updater/package.hpp"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// "/opt/App/" names the same bundle as "/opt/App".
fs::path without_trailing_slash(fs::path p) { return p.has_filename() ? p : p.parent_path(); }

// Only these two errors lead to the password prompt. Others, such as a full disk, are reported as
// they are, since the fallback is meant for missing rights.
bool permission_denied(int error) { return error == EACCES || error == EPERM; }

// Removes a directory when the install leaves the scope.
class ScopedTree {
 public:
  // Takes charge of removing path. It cannot be copied, as a second owner would remove the tree
  // while the first still used it.
  explicit ScopedTree(fs::path path) : path_(std::move(path)) {}
  ScopedTree(const ScopedTree&) = delete;
  ScopedTree& operator=(const ScopedTree&) = delete;
  ~ScopedTree() { static_cast<void>(remove_tree(path_)); }

 private:
  fs::path path_;
};

// A fresh directory named prefix + six random characters, mode 0700; the error is an errno value.
std::expected<fs::path, int> make_temp_dir(const fs::path& parent, const std::string& prefix) {
  // mkdtemp writes the chosen characters over the X's in place, so the pattern has to be a string
  // of our own that can be changed.
  auto pattern = (parent / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return std::unexpected(errno);
  return fs::path(pattern);
}

// Calling an empty std::function throws, and on_step is optional.
void notify(const std::function<void(InstallStep)>& on_step, InstallStep step) {
  if (on_step) on_step(step);
}

// Tells the desktop the bundle changed; whether it worked does not matter.
void touch(const fs::path& p) { static_cast<void>(utimensat(AT_FDCWD, p.c_str(), nullptr, AT_SYMLINK_NOFOLLOW)); }

// Marks the one failure that install_bundle answers by trying again as root; a string in its place
// is a final error.
struct NeedsPrivilege {};
using SwapResult = std::expected<void, std::variant<NeedsPrivilege, std::string>>;

// Unpacks into the staging directory, checks, swaps. The staging directory goes either way;
// its removal failing after the swap is left to the next start.
SwapResult swap_in(int fd, const fs::path& bundle, const fs::path& staging, std::string_view version,
                   const std::function<void(InstallStep)>& on_step) {
  // Declared before anything can fail, so every return removes the staging directory. After the
  // exchange "bundle" in it is the old version, so this is also what removes that.
  ScopedTree staging_tree(staging);
  const auto incoming = staging / "bundle";
  if (auto r = unpack_checked(fd, incoming, version); !r) return std::unexpected(r.error());
  notify(on_step, InstallStep::unpacked);
  if (renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
    // Kept at once, because building the message could change errno.
    const int error = errno;
    // A bundle directory the user may not write (its parent writable) cannot be moved.
    if (permission_denied(error)) return std::unexpected(NeedsPrivilege{});
    return std::unexpected("cannot swap the new bundle into " + bundle.string() + ": " + std::strerror(error));
  }
  notify(on_step, InstallStep::swapped);
  touch(bundle);
  return {};
}

// The result has no trailing slash: "/opt/x/../App/" becomes "/opt/App", whose filename is "App"
// and whose parent is "/opt". Callers build the staging name and place from these two, and with
// the slash left on, the filename would be empty.
Result<fs::path> resolve_bundle(const fs::path& given) {
  std::error_code ec;
  const fs::path bundle = without_trailing_slash(fs::absolute(given, ec).lexically_normal());
  if (ec) return std::unexpected("cannot resolve the installed bundle " + given.string() + ": " + ec.message());
  struct stat st {};
  if (stat(bundle.c_str(), &st) != 0) {
    const int error = errno;
    return std::unexpected("cannot find the installed bundle " + bundle.string() + ": " + std::strerror(error));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected("the installed bundle " + bundle.string() + " is not a directory");
  return bundle;
}

// The helper's command for this archive over this bundle: what the prompt will name. Nobody
// is asked for a password over a release the helper would refuse to install.
Result<std::vector<std::string>> helper_argv(const VerifiedArchive& archive, const fs::path& bundle,
                                             const InstallOptions& o) {
  const auto marker = bundle / std::string(kBundleMarker);
  const auto installed_marker = read_bundle_marker(bundle);
  // The empty error text is never shown; the next line replaces it with one that names the marker.
  auto installed = installed_marker ? parse_version(installed_marker->version) : std::unexpected(std::string());
  if (!installed) return std::unexpected("cannot read the installed version from " + marker.string());
  auto release = parse_version(archive.version);
  if (!release) return std::unexpected("the release's version " + archive.version + " is not a semantic version");
  // Applies the same table as root does, so a release that root would refuse for its order fails
  // here, before the prompt.
  auto verb = helper_verb(*installed, *release, archive.downgrade);
  if (!verb) return std::unexpected(verb.error());
  // The program comes first, then the four arguments, as in: helper, "update", "1.4.0", "to",
  // "1.5.0".
  std::vector<std::string> argv{o.helper.string()};
  for (auto& a : helper_arguments({std::move(*verb), std::move(*installed), std::move(*release)})) argv.push_back(std::move(a));
  return argv;
}

// Shared by both kinds of install. The arguments are complete before the runner is called, so
// their errors never cost the user a password.
Result<void> run_helper(const VerifiedArchive& archive, const fs::path& bundle, const InstallOptions& o) {
  if (!o.privileged) return std::unexpected(std::string(kPrivilegedMoveFailed));
  auto argv = helper_argv(archive, bundle, o);
  if (!argv) return std::unexpected(argv.error());
  // The runner blocks until the helper has ended, so success here means that the installation is
  // over.
  if (auto r = with_helper_input(archive, [&](int input) { return o.privileged(*argv, input); }); !r) return r;
  // The helper works in another process and its steps are not heard here, so these two are told
  // together at the end and "unpacked" is not told at all.
  notify(o.on_step, InstallStep::swapped);
  notify(o.on_step, InstallStep::cleaned);
  return {};
}

}  // namespace

Result<void> install_bundle(const VerifiedArchive& archive, const std::optional<fs::path>& bundle_path,
                            const InstallOptions& o) {
  if (!bundle_path || bundle_path->empty()) return std::unexpected(std::string(kNoBundle));
  auto bundle = resolve_bundle(*bundle_path);
  if (!bundle) return std::unexpected(bundle.error());

  // Made in the bundle's parent because a rename cannot cross file systems. It is also the first
  // test of whether the user may write there.
  auto staging = make_temp_dir(bundle->parent_path(), staging_prefix(bundle->filename().string()));
  if (!staging && permission_denied(staging.error())) return run_helper(archive, *bundle, o);
  if (!staging)
    return std::unexpected("cannot create a directory in " + bundle->parent_path().string() + ": " +
                           std::strerror(staging.error()));
  auto swapped = swap_in(archive.fd, *bundle, *staging, archive.version, o.on_step);
  // The parent was writable but the bundle could not be moved. swap_in has already tried to remove
  // its staging directory, and the archive can be sent although it was unpacked once, since the
  // helper's input is read with pread from offset 0.
  if (!swapped && std::holds_alternative<NeedsPrivilege>(swapped.error())) return run_helper(archive, *bundle, o);
  // The variant's other alternative was dealt with on the line above, so this get cannot throw.
  if (!swapped) return std::unexpected(std::get<std::string>(swapped.error()));
  notify(o.on_step, InstallStep::cleaned);
  return {};
}

Result<void> install_package(const VerifiedArchive& archive, const std::optional<fs::path>& bundle_path,
                             const InstallOptions& o) {
  if (!bundle_path || bundle_path->empty()) return std::unexpected(std::string(kNoBundle));
  auto bundle = resolve_bundle(*bundle_path);
  if (!bundle) return std::unexpected(bundle.error());
  // Nobody is asked for a password over a download the package manager cannot install.
  char head[8];
  // A .deb is an ar archive, which starts with these eight bytes. A shorter file fails on the
  // count, and pread leaves the descriptor's offset where it was.
  if (pread(archive.fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      std::string_view(head, sizeof head) != "!<arch>\n")
    return std::unexpected(std::string(kNotAPackage));
  return run_helper(archive, *bundle, o);
}

// Counts what was found, including trees whose removal failed.
std::size_t clean_install_leftovers(const fs::path& bundle_path) {
  const auto bundle = without_trailing_slash(bundle_path.lexically_normal());
  const auto prefix = staging_prefix(bundle.filename().string());
  std::error_code ec;
  std::vector<fs::path> leftovers;
  // Paths are collected first and removed afterwards, so the directory does not change while it is
  // being listed. If the parent cannot be read, the loop does not run and the result is 0.
  for (auto it = fs::directory_iterator(bundle.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(prefix)) leftovers.push_back(it->path());
  for (const auto& path : leftovers) static_cast<void>(remove_tree(path));
  return leftovers.size();
}

}  // namespace shell::updater
