#pragma once
// The root helper's work (B/libexec/install-update, started by pkexec): installing a release
// into the bundle it was started from, and only a release that its bundle's own key signed.
//
//   install-update update|downgrade INSTALLED to VERSION  < RELEASE.minisig RELEASE
//
// In order, refusing at the first that fails and leaving the bundle byte for byte as it was:
//   1. the command line (helper_command.hpp): INSTALLED must be what the bundle's marker
//      names, and the word must fit the two versions (an older release only as "downgrade");
//   2. the bundle is the one this program runs from, and it and its directory are root's
//      (own_bundle.hpp);
//   3. leftovers of an earlier cut-short install are removed, and root's own staging
//      directory is made beside the bundle (root_staging.hpp);
//   4. the standard input is copied there, at most 256 MiB, and verified with the bundle's
//      key; its trusted comment must name VERSION and this platform (signed_input.hpp);
//   5. a directory bundle: the copy is unpacked inside the staging directory, its marker
//      must name VERSION, and it is swapped with the bundle in one step. A package's bundle:
//      the .deb must be the owning package at VERSION, and apt-get installs it (package.hpp).
// The staging directory goes on every path out.

#include <functional>
#include <string>
#include <vector>

#include "shell/ipc.hpp"
#include "linux/updater/install.hpp"

namespace shell::updater {

// args: the command line without the program's name. on_step, when set, hears each step.
Result<void> install_as_administrator(const std::vector<std::string>& args, int input_fd,
                                      const std::function<void(InstallStep)>& on_step = {});

}  // namespace shell::updater
