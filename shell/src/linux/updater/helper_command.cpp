/*
 * Decides which word installs a release over an installed version, and writes and reads the
 * command line that carries it. The app chooses the word with helper_verb and formats it with
 * helper_arguments; root parses it and judges it again with check_helper_verb. Both go through the
 * same table, so they cannot disagree about a pair of versions and they refuse with the same text.
 */
#include "linux/updater/helper_command.hpp"

#include <compare>

namespace shell::updater {
namespace {

// By how the release orders against the installed version: the word that installs it (none
// for the installed version itself) and what is said otherwise ("{r}" the release, "{i}" the
// installed version).
struct Direction {
  // The release's order against the installed version, not the reverse.
  std::strong_ordering order;
  std::string_view verb;
  std::string_view refusal;
};
// The row for equal versions must stay last, because direction falls back to index 2. Its empty
// verb means that no word installs it.
constexpr Direction kDirections[] = {
    {std::strong_ordering::greater, kUpdateVerb, "{r} is newer than the installed {i}: it is an update, not a downgrade"},
    {std::strong_ordering::less, kDowngradeVerb, "{r} is older than the installed {i}: only an allowed downgrade installs it"},
    {std::strong_ordering::equal, "", "{r} is the installed version already"},
};

// With 1.4.0 installed and 1.5.0 as the release, the order is greater and the "update" row is
// returned.
const Direction& direction(const Version& installed, const Version& release) {
  const auto order = release_order(release, installed);
  for (const auto& d : kDirections)
    if (d.order == order) return d;
  return kDirections[2];
}

std::string fill(std::string_view text, const Version& installed, const Version& release) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The extra 2 and the loop's own step pass the three characters of the placeholder. Inserted
    // version text is not scanned again.
    if (text.substr(i, 3) == "{r}") out += to_string(release), i += 2;
    else if (text.substr(i, 3) == "{i}") out += to_string(installed), i += 2;
    else out += text[i];
  }
  return out;
}

constexpr std::string_view kUsage =
    "usage: install-update update|downgrade INSTALLED to VERSION, with the release's .minisig and file on standard input";

}  // namespace

std::vector<std::string> helper_arguments(const HelperCommand& command) {
  return {command.verb, to_string(command.installed), "to", to_string(command.release)};
}

// Checks only the form: "update 1.5.0 to 1.4.0" parses, and check_helper_verb refuses it later.
Result<HelperCommand> parse_helper_arguments(const std::vector<std::string>& args) {
  const auto usage = [] { return std::unexpected(std::string(kUsage)); };
  if (args.size() != 4 || (args[0] != kUpdateVerb && args[0] != kDowngradeVerb) || args[2] != "to") return usage();
  auto installed = parse_version(args[1]);
  auto release = parse_version(args[3]);
  if (!installed || !release) return usage();
  return HelperCommand{args[0], std::move(*installed), std::move(*release)};
}

// Equal versions are refused whatever downgrade_allowed says.
Result<std::string> helper_verb(const Version& installed, const Version& release, bool downgrade_allowed) {
  const auto& d = direction(installed, release);
  if (d.verb.empty() || (d.verb == kDowngradeVerb && !downgrade_allowed))
    return std::unexpected(fill(d.refusal, installed, release));
  return std::string(d.verb);
}

// A parsed command's verb is never empty, so it cannot match the row for equal versions, and
// reinstalling the same version is refused too.
Result<void> check_helper_verb(const HelperCommand& command) {
  const auto& d = direction(command.installed, command.release);
  if (d.verb != command.verb) return std::unexpected(fill(d.refusal, command.installed, command.release));
  return {};
}

}  // namespace shell::updater
