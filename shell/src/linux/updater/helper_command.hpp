#pragma once
// The root helper's command line. It is what the administrator's prompt shows, and its first
// word picks the polkit action and so the prompt's message (app/deb/*.policy):
//   install-update update INSTALLED to VERSION      VERSION is newer than INSTALLED
//   install-update downgrade INSTALLED to VERSION   VERSION is older, and the check allowed it
// The release's signature and file follow on standard input (signed_input.hpp). Root believes
// none of it: INSTALLED must be what its own bundle's marker says, VERSION what the
// signature says, and the word must fit the two.

#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"
#include "updater/semver.hpp"

namespace shell::updater {

inline constexpr std::string_view kUpdateVerb = "update";
inline constexpr std::string_view kDowngradeVerb = "downgrade";

struct HelperCommand {
  std::string verb;
  Version installed;
  Version release;
};

// The arguments after the program's name.
std::vector<std::string> helper_arguments(const HelperCommand& command);
Result<HelperCommand> parse_helper_arguments(const std::vector<std::string>& args);

// The word that installs release over installed: an error (the same text root refuses with)
// for the installed version itself, or an older one when no downgrade is allowed.
Result<std::string> helper_verb(const Version& installed, const Version& release, bool downgrade_allowed);

// Whether the command's word fits its two versions.
Result<void> check_helper_verb(const HelperCommand& command);

}  // namespace shell::updater
