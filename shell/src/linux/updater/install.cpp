/*
 * Chooses how an update reaches the installed bundle and carries out the swap. install_bundle
 * first works as the user and hands the whole job to run_helper when permission is lacking, while
 * install_package goes to run_helper directly. In the root process, install_as_administrator
 * parses the command line that helper_argv built, then either makes its own checked copy of the
 * archive and shares swap_in with the user's path, or turns to the package code. The archive
 * descriptor is shared state: unpacking can move its offset, so run_helper rewinds it before
 * another process reads it.
 */
#include "linux/updater/install.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <variant>
#include <fstream>
#include <vector>

#include "shell/installation.hpp"
#include "updater/archive.hpp"
#include "updater/remove_tree.hpp"
#include "updater/semver.hpp"
#include "updater/staging.hpp"
#include "linux/updater/package.hpp"
#include "linux/updater/staged_copy.hpp"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// "/opt/App/" names the same bundle as "/opt/App".
fs::path without_trailing_slash(fs::path p) { return p.has_filename() ? p : p.parent_path(); }

// A read-only file system (EROFS) is not counted, so that error is reported as it stands instead
// of leading to a password prompt.
bool permission_denied(int error) { return error == EACCES || error == EPERM; }

// Removes a directory when the install leaves the scope.
class ScopedTree {
 public:
  explicit ScopedTree(fs::path path) : path_(std::move(path)) {}
  // Not copyable, since the first copy destroyed would delete the directory the other still uses.
  ScopedTree(const ScopedTree&) = delete;
  ScopedTree& operator=(const ScopedTree&) = delete;
  ~ScopedTree() { static_cast<void>(remove_tree(path_)); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The version a bundle's marker names: its second word.
std::optional<std::string> marker_version(const fs::path& marker) {
  // "app 1.2.0" gives "1.2.0"; a marker that cannot be read or holds a single word gives nullopt.
  std::ifstream in(marker);
  std::string id, version;
  if (!(in >> id >> version)) return std::nullopt;
  return version;
}

Result<void> unpack_checked(int fd, const fs::path& dest, std::string_view version) {
  if (auto r = extract_bundle(fd, dest); !r) return r;
  const auto marker = dest / std::string(kBundleMarker);
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the marker's place is refused even when it
  // leads to a regular file.
  if (lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotABundle));
  const auto found = marker_version(marker);
  // The marker's version text must name the release's version, so an older signed archive
  // cannot be served under a newer number.
  if (!found || !same_version(*found, version)) return std::unexpected(wrong_bundle_version(found.value_or("none"), version));
  return {};
}

// The install kind a bundle's marker names: its third word, if any.
std::string marker_kind(const fs::path& marker) {
  std::ifstream in(marker);
  std::string id, version, kind;
  in >> id >> version >> kind;
  // A marker with only two words leaves kind empty and counts as a directory bundle; so does one
  // that cannot be read.
  return kind.empty() ? std::string(kDirectoryBundle) : kind;
}

// on_step is optional, and calling an empty std::function would throw.
void notify(const std::function<void(InstallStep)>& on_step, InstallStep step) {
  if (on_step) on_step(step);
}

// Tells the desktop the bundle changed; whether it worked does not matter.
void touch(const fs::path& p) { static_cast<void>(utimensat(AT_FDCWD, p.c_str(), nullptr, AT_SYMLINK_NOFOLLOW)); }

// Keeps a permission failure apart from the final errors, so that the caller can try again through
// the helper instead of reporting it.
struct NeedsPrivilege {};
using SwapResult = std::expected<void, std::variant<NeedsPrivilege, std::string>>;

// Unpacks into the staging directory, checks, swaps. The staging directory goes either way;
// its removal failing after the swap is left to the next start.
SwapResult swap_in(int fd, const fs::path& bundle, const fs::path& staging, std::string_view version,
                   const std::function<void(InstallStep)>& on_step) {
  // Declared before the first return so that each way out removes the staging directory. After the
  // exchange staging/bundle is the old version, so this same cleanup is what deletes it.
  ScopedTree staging_tree(staging);
  const auto incoming = staging / "bundle";
  if (auto r = unpack_checked(fd, incoming, version); !r) return std::unexpected(r.error());
  notify(on_step, InstallStep::unpacked);
  // The exchange needs both paths to exist on one file system, which is why staging lies beside
  // the bundle. A plain rename would fail here, because its target is a directory with files in
  // it.
  if (renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    // A bundle directory the user may not write (its parent writable) cannot be moved.
    if (permission_denied(error)) return std::unexpected(NeedsPrivilege{});
    return std::unexpected("cannot swap the new bundle into " + bundle.string() + ": " + std::strerror(error));
  }
  notify(on_step, InstallStep::swapped);
  touch(bundle);
  return {};
}

Result<fs::path> resolve_bundle(const fs::path& given) {
  std::error_code ec;
  // "/opt/x/../App/" becomes "/opt/App/" and then "/opt/App". With the slash left on, filename()
  // would be empty and parent_path() would be the bundle itself, so the staging directory would
  // land inside it.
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

std::string hex(const Sha256& digest) {
  // sodium_bin2hex also writes a terminating zero: a 32-byte digest needs 65 characters, and
  // pop_back leaves the 64 digits.
  std::string out(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), digest.data(), digest.size());
  out.pop_back();
  return out;
}

Result<void> run_helper(const VerifiedArchive& archive, const fs::path& bundle, const InstallOptions& o) {
  if (!o.privileged) return std::unexpected(std::string(kPrivilegedMoveFailed));
  // The helper's standard input shares this descriptor's offset. After an unpack that ended in
  // NeedsPrivilege it may stand anywhere, and the helper would then hash only the rest of the
  // archive.
  if (lseek(archive.fd, 0, SEEK_SET) < 0) return std::unexpected("cannot read the update archive: " + std::string(std::strerror(errno)));
  if (auto r = o.privileged(helper_argv(o.helper, bundle, archive), archive.fd); !r) return r;
  // The helper's own steps are not visible in this process, so both are reported together once it
  // has succeeded.
  notify(o.on_step, InstallStep::swapped);
  notify(o.on_step, InstallStep::cleaned);
  return {};
}

}  // namespace

std::string wrong_bundle_version(std::string_view found, std::string_view expected) {
  return "the update archive holds version " + std::string(found) + ", not the release's version " + std::string(expected);
}

std::vector<std::string> helper_argv(const fs::path& helper, const fs::path& bundle, const VerifiedArchive& archive) {
  return {helper.string(), "--version", archive.version, "--bundle", bundle.string(), "--sha256", hex(archive.sha256)};
}

Result<void> install_bundle(const VerifiedArchive& archive, const std::optional<fs::path>& bundle_path,
                            const InstallOptions& o) {
  if (!bundle_path || bundle_path->empty()) return std::unexpected(std::string(kNoBundle));
  auto bundle = resolve_bundle(*bundle_path);
  if (!bundle) return std::unexpected(bundle.error());

  // Creating the directory also tests whether the user may write beside the bundle; no separate
  // permission check is made.
  auto staging = make_temp_dir(bundle->parent_path(), staging_prefix(bundle->filename().string()));
  if (!staging && permission_denied(staging.error())) return run_helper(archive, *bundle, o);
  if (!staging) return std::unexpected(cannot_create_in(bundle->parent_path(), staging.error()));
  auto swapped = swap_in(archive.fd, *bundle, *staging, archive.version, o.on_step);
  // swap_in has already removed the user's staging directory by now, so the helper starts afresh
  // from the archive.
  if (!swapped && std::holds_alternative<NeedsPrivilege>(swapped.error())) return run_helper(archive, *bundle, o);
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
  // pread leaves the descriptor's offset alone. A file shorter than eight bytes fails the length
  // test before its bytes are compared. The helper looks further into its own copy later.
  if (pread(archive.fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      std::string_view(head, sizeof head) != "!<arch>\n")
    return std::unexpected(std::string(kNotAPackage));
  return run_helper(archive, *bundle, o);
}

Result<void> install_as_administrator(const std::vector<std::string>& args, int archive_fd,
                                      const std::function<void(InstallStep)>& on_step) {
  std::optional<std::string> version, bundle_arg, sha_text;
  const std::pair<std::string_view, std::optional<std::string>*> options[] = {
      {"--version", &version}, {"--bundle", &bundle_arg}, {"--sha256", &sha_text}};
  // Arguments come in name and value pairs, in whatever order, so i stays on a name.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    std::optional<std::string>* slot = nullptr;
    for (const auto& [name, target] : options)
      if (args[i] == name) slot = target;
    // Refuses an unknown name, a name given twice and a last name without a value. For "--version
    // 1.2.0 --version 1.3.0" the second "--version" finds its slot filled and is the argument
    // reported.
    if (!slot || *slot || i + 1 >= args.size()) return std::unexpected("unexpected argument " + args[i]);
    *slot = args[i + 1];
  }
  Sha256 expected{};
  std::size_t length = 0;
  const char* end = nullptr;
  // sodium_hex2bin stops at the first character that is not a hex digit and still returns 0 when
  // end is passed, so end must be compared with the end of the text. The length test catches short
  // input: 62 digits decode cleanly but give 31 bytes instead of 32.
  if (!version || !bundle_arg || !sha_text ||
      sodium_hex2bin(expected.data(), expected.size(), sha_text->c_str(), sha_text->size(), nullptr, &length, &end) != 0 ||
      length != expected.size() || end != sha_text->c_str() + sha_text->size())
    return std::unexpected(std::string("usage: install-update --version V --bundle DIR --sha256 HEX < archive"));

  auto bundle = resolve_bundle(*bundle_arg);
  if (!bundle) return std::unexpected(bundle.error());
  // Only a bundle is ever replaced: root must not swap out an arbitrary directory.
  struct stat st {};
  if (lstat((*bundle / std::string(kBundleMarker)).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(bundle->string() + " is not a bundle (no .bundle marker)");
  // Must run before a new staging directory is made, because that one has the same prefix and
  // would be deleted too. It comes after the marker check, so nothing is removed beside a
  // directory that is no bundle.
  clean_install_leftovers(*bundle);
  // The marker is root's when the bundle is (it is checked only to choose the way in).
  if (marker_kind(*bundle / std::string(kBundleMarker)) == kDebPackage) {
    if (auto r = install_package_as_administrator(archive_fd, *bundle, expected, *version, on_step); !r) return r;
    notify(on_step, InstallStep::cleaned);
    return {};
  }

  // The copy is named "archive" because swap_in unpacks into "bundle" in the same directory.
  auto copy = stage_verified_copy(archive_fd, *bundle, expected, "archive");
  if (!copy) return std::unexpected(copy.error());
  // Both swap_in and the copy's destructor remove this directory; the second attempt's result is
  // ignored.
  auto swapped = swap_in((*copy)->fd(), *bundle, (*copy)->dir(), *version, on_step);
  // Root has no further helper to turn to, so NeedsPrivilege becomes an ordinary error here.
  if (!swapped && std::holds_alternative<NeedsPrivilege>(swapped.error()))
    return std::unexpected("cannot swap the new bundle into " + bundle->string() + ": " + std::strerror(EACCES));
  if (!swapped) return std::unexpected(std::get<std::string>(swapped.error()));
  notify(on_step, InstallStep::cleaned);
  return {};
}

std::size_t clean_install_leftovers(const fs::path& bundle_path) {
  const auto bundle = without_trailing_slash(bundle_path.lexically_normal());
  const auto prefix = staging_prefix(bundle.filename().string());
  std::error_code ec;
  // Paths are gathered first and deleted afterwards, so the directory does not change while it is
  // being listed. A listing error ends the loop, and what was found until then is still removed.
  std::vector<fs::path> leftovers;
  for (auto it = fs::directory_iterator(bundle.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(prefix)) leftovers.push_back(it->path());
  for (const auto& path : leftovers) static_cast<void>(remove_tree(path));
  // Counts what was found, including trees whose removal failed.
  return leftovers.size();
}

}  // namespace shell::updater
