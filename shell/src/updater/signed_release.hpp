#pragma once
// What a release's signature says it signed. The release script signs every file with the
// trusted comment "<name> <version> <os>-<arch> <file>", so the signature binds the bytes to
// one version and one platform: a signed archive cannot be served as another version or for
// another platform. A comment of any other form is refused; a release signed by other tooling
// must carry the same form (minisign -t "...").

#include <string>
#include <string_view>

#include "shell/ipc.hpp"
#include "updater/semver.hpp"

namespace shell::updater {

struct SignedRelease {
  std::string name;
  Version version;
  std::string platform;  // "<os>-<arch>"
  std::string file;
};

// The trusted comment read as the release script writes it; an error saying what the form
// must be otherwise.
Result<SignedRelease> parse_trusted_comment(std::string_view comment);

// The signed release must be `release` for `platform`.
Result<void> check_signed_release(const SignedRelease& signed_release, const Version& release, std::string_view platform);

// Both: what the updater checks of every release it keeps.
Result<void> check_trusted_comment(std::string_view comment, const Version& release, std::string_view platform);

}  // namespace shell::updater
