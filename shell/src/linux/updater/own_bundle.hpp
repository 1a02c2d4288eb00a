#pragma once
// The bundle the root helper was started from, and only that one. B/libexec/install-update
// must be this very program (/proc/self/exe: the file running, whatever path started it),
// and B, the directory holding B, B/libexec, the helper, its key and B's marker must all be
// root's and writable by nobody else; otherwise the helper refuses before it touches
// anything. The directories are opened once, component by component without following a
// link, and all later work goes through those descriptors, so no path can be swapped under
// root while it works.

#include <filesystem>
#include <string>

#include "shell/ipc.hpp"
#include "linux/updater/unique_fd.hpp"
#include "updater/minisign.hpp"

namespace shell::updater {

struct OwnBundle {
  std::filesystem::path path;  // B, for messages and the package database
  std::string name;            // B's name in its directory
  UniqueFd parent;             // the directory holding B
  UniqueFd dir;                // B
  std::string version;         // as B's marker names it
  std::string kind;            // kDirectoryBundle or kDebPackage, from B's marker
  PublicKey key;               // B's updater key (kHelperKeyPath): the only key root trusts
};

Result<OwnBundle> open_own_bundle();

}  // namespace shell::updater
