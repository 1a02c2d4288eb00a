#pragma once
// What the updater needs from the platform it runs on: the names a release's platform keys
// and the endpoint template use, its HTTP client, and replacing the installed application
// with a verified archive. Each platform's updater code defines updater_platform(); nothing else in the
// updater knows which platform it is on.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/installation.hpp"
#include "shell/ipc.hpp"
#include "shell/updater.hpp"
#include "updater/http_client.hpp"

namespace shell::updater {

// An archive whose signature verified, with what it was verified as.
struct VerifiedArchive {
  int fd = -1;             // read from its start
  std::string version;     // the release's version: the bundle inside must say the same
  std::string signature;   // the ".minisig" text it verified with, which root checks again
  bool downgrade = false;  // the check allowed a release older than the running one
};

struct UpdaterPlatform {
  std::string os;                          // "{{target}}" unless the page gives one
  std::string arch;                        // "{{arch}}"
  std::optional<std::string> bundle_type;  // "{{bundle_type}}"; none when there is nothing to install into
  // Whether the release's "{os}-{arch}" download may serve too. A package install takes only
  // its own package: the generic download is an archive the package manager cannot install.
  bool generic_key = true;
  // Every check and download goes through it.
  std::shared_ptr<const HttpClient> http;
  // Replaces the installed application; the error texts are the page's.
  std::function<Result<void>(const VerifiedArchive&)> install;
  // Removes what an install cut short left behind.
  std::function<void()> clean_leftovers;
};

// The running application's platform: defined by the platform's updater code. The settings
// carry the test hooks of a test build.
UpdaterPlatform updater_platform(const Installation& installation, const UpdaterSettings& settings);

}  // namespace shell::updater
