/*
 * Makes a randomly named directory beside the bundle and ties its lifetime to a RootStaging
 * object, whose destructor deletes the tree. A process that dies before the destructor runs leaves
 * its directory behind, and clean_leftovers_at finds it again by the prefix that both sides take
 * from staging_prefix. The parent descriptor is borrowed, not owned, so it has to stay open until
 * the object is gone.
 */
#include "linux/updater/root_staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "linux/updater/remove_at.hpp"
#include "shell/owned.hpp"
#include "updater/staging.hpp"

namespace shell::updater {

RootStaging::RootStaging(int parent_fd, std::string name, UniqueFd fd)
    : parent_fd_(parent_fd), name_(std::move(name)), fd_(std::move(fd)) {}

// Emptying the other object's name is what hands over ownership: its destructor then skips the
// removal, and the directory is deleted once, by the new owner.
RootStaging::RootStaging(RootStaging&& other) noexcept
    : parent_fd_(other.parent_fd_), name_(std::exchange(other.name_, {})), fd_(std::move(other.fd_)) {}

RootStaging::~RootStaging() {
  fd_.reset();
  if (!name_.empty()) static_cast<void>(remove_tree_at(parent_fd_, name_));
}

Result<RootStaging> RootStaging::create(int parent_fd, const std::string& bundle_name) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = staging_prefix(bundle_name);
    // The array's size counts the terminating NUL, so one is subtracted: the index runs from 0 to
    // 61 over the 62 characters.
    for (int i = 0; i < 6; ++i) name += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
    if (mkdirat(parent_fd, name.c_str(), 0700) != 0) {
      // A name already taken is never reused, whatever it holds; another one is drawn, up to 100
      // times.
      if (errno == EEXIST) continue;
      return std::unexpected("cannot create a directory beside the bundle: " + std::string(std::strerror(errno)));
    }
    UniqueFd fd(openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The object is built before the descriptor is checked, so that a failed open still removes
    // the directory just made.
    RootStaging staging(parent_fd, std::move(name), std::move(fd));
    if (!staging.fd_) return std::unexpected("cannot open " + staging.name_ + ": " + std::strerror(errno));
    return staging;
  }
  return std::unexpected(std::string("cannot create a directory beside the bundle: every name tried was taken"));
}

std::size_t clean_leftovers_at(int parent_fd, const std::string& bundle_name) {
  const auto prefix = staging_prefix(bundle_name);
  const int listing = fcntl(parent_fd, F_DUPFD_CLOEXEC, 0);
  Owned<DIR, closedir> dir(listing >= 0 ? fdopendir(listing) : nullptr);
  if (!dir) {
    if (listing >= 0) close(listing);
    return 0;
  }
  std::vector<std::string> leftovers;
  while (const dirent* e = readdir(dir.get()))
    if (std::string_view(e->d_name).starts_with(prefix)) leftovers.emplace_back(e->d_name);
  for (const auto& name : leftovers) static_cast<void>(remove_tree_at(parent_fd, name));
  // Counts the names that matched, including those whose removal failed.
  return leftovers.size();
}

}  // namespace shell::updater
