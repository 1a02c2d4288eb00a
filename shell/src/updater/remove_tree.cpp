/*
 * Deletes a tree in two passes: the first opens up directory permissions, the second removes
 * everything.
 */
#include "updater/remove_tree.hpp"

namespace shell::updater {

Result<void> remove_tree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    // Each directory gets its owner bits before the next increment descends into it.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
  }
  // Only the removal decides the result; a missing path counts as success.
  ec.clear();
  fs::remove_all(path, ec);
  if (ec) return std::unexpected("cannot remove " + path.string() + ": " + ec.message());
  return {};
}

}  // namespace shell::updater
