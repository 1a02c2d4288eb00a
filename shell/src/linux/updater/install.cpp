#include "linux/updater/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <random>
#include <vector>

#include "updater/archive.hpp"
#include "updater/remove_tree.hpp"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// "/opt/App/" names the same bundle as "/opt/App".
fs::path without_trailing_slash(fs::path p) { return p.has_filename() ? p : p.parent_path(); }

std::string staging_prefix(const fs::path& bundle) {
  // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) about "." + string.
  std::string prefix(".");
  prefix += bundle.filename().string();
  prefix += ".update-";
  return prefix;
}


// A fresh directory named prefix + six random characters; the error is an errno value.
std::expected<fs::path, int> make_temp_dir(const fs::path& parent, const std::string& prefix) {
  auto pattern = (parent / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return std::unexpected(errno);
  return fs::path(pattern);
}

std::string cannot_create_in(const fs::path& parent, int error) {
  return "cannot create a directory in " + parent.string() + ": " + std::strerror(error);
}

// Removes a directory when the install leaves the scope, unless released.
class ScopedTree {
 public:
  explicit ScopedTree(fs::path path) : path_(std::move(path)) {}
  ScopedTree(const ScopedTree&) = delete;
  ScopedTree& operator=(const ScopedTree&) = delete;
  ~ScopedTree() {
    if (!path_.empty()) static_cast<void>(remove_tree(path_));
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Result<void> unpack_checked(int fd, const fs::path& dest) {
  if (auto r = extract_bundle(fd, dest); !r) return r;
  struct stat st {};
  if (lstat((dest / ".bundle").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(std::string(kNotABundle));
  return {};
}

void notify(const InstallOptions& o, InstallStep step) {
  if (o.on_step) o.on_step(step);
}

// Tells the desktop the bundle changed; whether it worked does not matter.
void touch(const fs::path& p) { static_cast<void>(utimensat(AT_FDCWD, p.c_str(), nullptr, AT_SYMLINK_NOFOLLOW)); }

Result<void> install_privileged(int fd, const fs::path& bundle, const InstallOptions& o) {
  auto scratch = make_temp_dir(o.scratch_dir, "update-");
  if (!scratch) return std::unexpected(cannot_create_in(o.scratch_dir, scratch.error()));
  ScopedTree scratch_tree(*scratch);
  const auto unpacked = *scratch / "bundle";
  if (auto r = unpack_checked(fd, unpacked); !r) return r;
  notify(o, InstallStep::unpacked);

  // Names only: the command creates them as root.
  std::random_device random;
  const auto suffix = std::to_string(random()) + std::to_string(getpid());
  const auto parent = bundle.parent_path();
  const auto command = privileged_swap_command(unpacked, bundle, parent / (staging_prefix(bundle) + "new" + suffix),
                                               parent / (staging_prefix(bundle) + "old" + suffix));
  if (!o.privileged || !o.privileged(command)) return std::unexpected(std::string(kPrivilegedMoveFailed));
  notify(o, InstallStep::swapped);
  touch(bundle);
  notify(o, InstallStep::cleaned);
  return {};
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string privileged_swap_command(const fs::path& unpacked, const fs::path& bundle, const fs::path& staging,
                                    const fs::path& backup) {
  const auto u = shell_quote(unpacked.string()), b = shell_quote(bundle.string()), s = shell_quote(staging.string()),
             o = shell_quote(backup.string());
  return "cp -RP -- " + u + " " + s + " && mv -fT -- " + b + " " + o + " && if mv -fT -- " + s + " " + b +
         "; then rm -rf -- " + o + " || true; else mv -fT -- " + o + " " + b + "; false; fi; r=$?; rm -rf -- " + s +
         "; exit $r";
}

Result<void> install_bundle(int archive_fd, const std::optional<fs::path>& bundle_path, const InstallOptions& o) {
  if (!bundle_path || bundle_path->empty()) return std::unexpected(std::string(kNoBundle));
  std::error_code ec;
  const fs::path bundle = without_trailing_slash(fs::absolute(*bundle_path, ec).lexically_normal());
  if (ec) return std::unexpected("cannot resolve the installed bundle " + bundle_path->string() + ": " + ec.message());
  struct stat st {};
  if (stat(bundle.c_str(), &st) != 0) {
    const int error = errno;
    return std::unexpected("cannot find the installed bundle " + bundle.string() + ": " + std::strerror(error));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected("the installed bundle " + bundle.string() + " is not a directory");

  auto staging = make_temp_dir(bundle.parent_path(), staging_prefix(bundle));
  if (!staging && (staging.error() == EACCES || staging.error() == EPERM))
    return install_privileged(archive_fd, bundle, o);
  if (!staging) return std::unexpected(cannot_create_in(bundle.parent_path(), staging.error()));
  // Holds the new bundle until the swap, the old one after it; removed either way.
  ScopedTree staging_tree(*staging);
  const auto incoming = *staging / "bundle";
  if (auto r = unpack_checked(archive_fd, incoming); !r) return r;
  notify(o, InstallStep::unpacked);

  if (renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    return std::unexpected("cannot swap the new bundle into " + bundle.string() + ": " + std::strerror(error));
  }
  notify(o, InstallStep::swapped);
  touch(bundle);
  if (auto r = remove_tree(staging_tree.path()); !r) return r;
  notify(o, InstallStep::cleaned);
  return {};
}

std::size_t clean_install_leftovers(const fs::path& bundle_path) {
  const auto bundle = without_trailing_slash(bundle_path.lexically_normal());
  const auto prefix = staging_prefix(bundle);
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (auto it = fs::directory_iterator(bundle.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(prefix)) leftovers.push_back(it->path());
  for (const auto& path : leftovers) static_cast<void>(remove_tree(path));
  return leftovers.size();
}

}  // namespace shell::updater
