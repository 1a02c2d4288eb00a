/*
 * Installs a release as root over the bundle that the running helper belongs to. The effective
 * user, the arguments, the bundle and the versions are checked before anything on disk is touched;
 * then the signed input is received into a staging directory and goes either to a swap of
 * directories or to the package manager. Each stage returns its error text in a Result, and the
 * first error ends the install. The swap names both sides relative to descriptors already open, so
 * no path is looked up again between check and use.
 */
#include "linux/updater/administrator.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/installation.hpp"
#include "linux/updater/helper_command.hpp"
#include "linux/updater/own_bundle.hpp"
#include "linux/updater/package.hpp"
#include "linux/updater/release_platform.hpp"
#include "linux/updater/root_staging.hpp"
#include "linux/updater/signed_input.hpp"

namespace shell::updater {
namespace {

void notify(const std::function<void(InstallStep)>& on_step, InstallStep step) {
  if (on_step) on_step(step);
}

// Works inside a directory for as long as it lives, so that libarchive's path names are
// relative to root's own staging directory and never walk the bundle's ancestors.
class WorkingDirectory {
 public:
  // The fields' order matters: previous_ is declared first, so the old directory is opened before
  // fchdir leaves it. The other way round it would hold the staging directory.
  explicit WorkingDirectory(int fd) : previous_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)), entered_(fchdir(fd) == 0) {}
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  ~WorkingDirectory() {
    // Without a descriptor to go back to, "/" serves, so that the process does not stay in a
    // staging directory about to be removed.
    if (entered_) static_cast<void>(previous_ ? fchdir(previous_.get()) : chdir("/"));
  }
  bool entered() const { return entered_; }

 private:
  UniqueFd previous_;
  bool entered_;
};

// After the exchange the staging directory holds the old bundle, which therefore goes when the
// caller's RootStaging does.
Result<void> swap_in(const OwnBundle& own, const RootStaging& staging, int archive_fd, const HelperCommand& command,
                     const std::function<void(InstallStep)>& on_step) {
  {
    WorkingDirectory inside(staging.fd());
    if (!inside.entered()) return std::unexpected("cannot enter " + staging.name() + ": " + std::strerror(errno));
    if (auto r = unpack_checked(archive_fd, "bundle", to_string(command.release)); !r) return r;
  }
  notify(on_step, InstallStep::unpacked);
  // An exchange needs both names to exist on one file system, which is why staging is made beside
  // the bundle. If it fails, neither name has changed.
  if (renameat2(staging.fd(), "bundle", own.parent.get(), own.name.c_str(), RENAME_EXCHANGE) != 0)
    return std::unexpected("cannot swap the new bundle into " + own.path.string() + ": " + std::strerror(errno));
  notify(on_step, InstallStep::swapped);
  // Tells the desktop the bundle changed; whether it worked does not matter.
  static_cast<void>(utimensat(own.parent.get(), own.name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW));
  return {};
}

}  // namespace

Result<void> install_as_administrator(const std::vector<std::string>& args, int input_fd,
                                      const std::function<void(InstallStep)>& on_step) {
  if (geteuid() != 0) return std::unexpected(std::string("install-update installs for every user: run it through pkexec"));
  auto command = parse_helper_arguments(args);
  if (!command) return std::unexpected(command.error());
  auto own = open_own_bundle();
  if (!own) return std::unexpected(own.error());
  // The prompt showed the command's versions. If it said 1.2.0 and the marker says 1.3.0, the
  // administrator agreed to replacing something else, so the install stops.
  if (!same_version(own->version, to_string(command->installed)))
    return std::unexpected("the installed version is " + own->version + ", not " + to_string(command->installed));
  // Comes after the version check, so the word is judged against the version really installed and
  // not merely the one claimed.
  if (auto r = check_helper_verb(*command); !r) return r;

  clean_leftovers_at(own->parent.get(), own->name);
  {
    auto staging = RootStaging::create(own->parent.get(), own->name);
    if (!staging) return std::unexpected(staging.error());
    const bool package = own->kind == kDebPackage;
    // apt-get takes a local package only by a name ending in ".deb".
    const std::string name = package ? "update.deb" : "update.tar.gz";
    auto received = receive_signed(input_fd, staging->fd(), name, own->key);
    if (!received) return std::unexpected(received.error());
    // A good signature is not enough: a signed release of another version or platform than the
    // command names is refused here.
    if (auto r = check_signed_release(received->release, command->release, kReleasePlatform); !r) return r;
    auto done = package ? install_package_as_administrator(own->path, staging->fd(), name, received->file.get(), *command,
                                                           on_step)
                        : swap_in(*own, *staging, received->file.get(), *command, on_step);
    if (!done) return done;
  }
  // Told only after the block above has closed, and with it the staging directory's scope.
  notify(on_step, InstallStep::cleaned);
  return {};
}

}  // namespace shell::updater
