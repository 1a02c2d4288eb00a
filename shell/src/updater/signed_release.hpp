#pragma once
// What a release's signature says it signed. The release script writes the trusted comment
// "<name> <version> <os>-<arch> <archive>"; a comment of that form must name the release's
// version and this platform, so a signed archive cannot be served as another version or for
// another platform. Comments of any other form (other signing tools) are accepted.

#include <string_view>

#include "shell/ipc.hpp"
#include "updater/semver.hpp"

namespace shell::updater {

Result<void> check_trusted_comment(std::string_view comment, const Version& release, std::string_view platform);

}  // namespace shell::updater
