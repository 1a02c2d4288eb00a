#include "linux/updater/bundle_unpack.hpp"

#include <sys/stat.h>


#include "shell/installation.hpp"
#include "updater/archive.hpp"
#include "updater/remove_tree.hpp"
#include "updater/semver.hpp"

namespace shell::updater {

std::string wrong_bundle_version(std::string_view found, std::string_view expected) {
  return "the update archive holds version " + std::string(found) + ", not the release's version " + std::string(expected);
}

Result<void> unpack_checked(int fd, const std::filesystem::path& dest, std::string_view version) {
  if (auto r = extract_bundle(fd, dest); !r) return r;
  const auto marker = dest / std::string(kBundleMarker);
  const auto refuse = [&](std::string why) {
    static_cast<void>(remove_tree(dest));
    return std::unexpected(std::move(why));
  };
  struct stat st {};
  if (lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(std::string(kNotABundle));
  const auto found = read_bundle_marker(dest);
  // The marker's version text must name the release's version, so an older signed archive
  // cannot be served under a newer number.
  if (!found || !same_version(found->version, version))
    return refuse(wrong_bundle_version(found ? found->version : "none", version));
  return {};
}

}  // namespace shell::updater
