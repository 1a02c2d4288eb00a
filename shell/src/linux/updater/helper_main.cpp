// install-update: the bundle's helper that installs an update as root (started by pkexec).
//   install-update update|downgrade INSTALLED to VERSION  < RELEASE.minisig RELEASE
// Exit status 0 when the release is installed; otherwise 1, with the reason on stderr.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "linux/updater/administrator.hpp"

int main(int argc, char** argv) {
  // What root creates is read by every user, written by none.
  umask(022);
  if (sodium_init() < 0) {
    std::fputs("libsodium cannot start\n", stderr);
    return 1;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto result = shell::updater::install_as_administrator(args, STDIN_FILENO);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
