/*
 * Deletes a file or a whole directory tree below an open directory, depth first. remove_tree_at
 * handles one name and empty_directory the contents of one directory; they call each other, so a
 * directory is removed only once it is empty. The first failure ends the walk and leaves whatever
 * has not been removed yet.
 */
#include "linux/updater/remove_at.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "linux/updater/unique_fd.hpp"
#include "shell/owned.hpp"

namespace shell::updater {
namespace {

using Dir = Owned<DIR, closedir>;

std::unexpected<std::string> cannot_remove(const std::string& name) {
  return std::unexpected("cannot remove " + name + ": " + std::strerror(errno));
}

Result<void> empty_directory(int fd, const std::string& name) {
  // closedir closes the descriptor that fdopendir was given, so the listing works on a duplicate
  // and the caller's fd stays usable for the removals below.
  const int listing = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  Dir dir(listing >= 0 ? fdopendir(listing) : nullptr);
  if (!dir) {
    if (listing >= 0) close(listing);
    return cannot_remove(name);
  }
  // Names are collected before anything is removed, since readdir need not give a dependable
  // listing of a directory that changes during the scan.
  std::vector<std::string> entries;
  while (const dirent* e = readdir(dir.get())) {
    const std::string entry = e->d_name;
    if (entry != "." && entry != "..") entries.push_back(entry);
  }
  for (const auto& entry : entries)
    if (auto r = remove_tree_at(fd, entry); !r) return r;
  return {};
}

}  // namespace

Result<void> remove_tree_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Result<void>() : cannot_remove(name);
  if (S_ISDIR(st.st_mode)) {
    UniqueFd dir(openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return cannot_remove(name);
    // For example, mode 0555 lacks the owner's write bit and becomes 0755. A failed change is
    // ignored here; if it matters, removing an entry fails and reports it.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) static_cast<void>(fchmod(dir.get(), (st.st_mode & 07777) | S_IRWXU));
    if (auto r = empty_directory(dir.get(), name); !r) return r;
    if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return cannot_remove(name);
    return {};
  }
  if (unlinkat(dir_fd, name.c_str(), 0) != 0) return cannot_remove(name);
  return {};
}

}  // namespace shell::updater
