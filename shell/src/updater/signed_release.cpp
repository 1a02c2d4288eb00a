/*
 * Reads a signature's trusted comment into a name, version, platform and file, then compares it
 * with the release being kept. check_trusted_comment runs both steps and stops at the first error;
 * the name and file are parsed but not compared.
 */
#include "updater/signed_release.hpp"

#include <vector>

namespace shell::updater {
namespace {

// Runs of spaces count as one separator, so no empty words come out. The views point into the
// caller's characters, which must outlive them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto end = text.find(' ');
    out.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  return out;
}

}  // namespace

Result<SignedRelease> parse_trusted_comment(std::string_view comment) {
  const auto refused = [&] {
    return std::unexpected("the signature's trusted comment \"" + std::string(comment) +
                           "\" does not name a release: it must read \"<name> <version> <os>-<arch> <file>\"");
  };
  const auto w = words(comment);
  if (w.size() != 4) return refused();
  const auto dash = w[2].find('-');
  // Both sides of the first dash must be non-empty: "linux-x86_64" passes, while in "linux-" the
  // dash is at 5 and 5 + 1 equals the size, so it is refused.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == w[2].size()) return refused();
  auto version = parse_version(w[1]);
  if (!version) return refused();
  return SignedRelease{std::string(w[0]), std::move(*version), std::string(w[2]), std::string(w[3])};
}

Result<void> check_signed_release(const SignedRelease& signed_release, const Version& release, std::string_view platform) {
  // Equality includes build metadata, so a signature for 1.2.0+1 does not fit release 1.2.0.
  if (!(signed_release.version == release))
    return std::unexpected("the signature is for version " + to_string(signed_release.version) +
                           ", not the release's version " + to_string(release));
  if (signed_release.platform != platform)
    return std::unexpected("the signature is for " + signed_release.platform + ", not " + std::string(platform));
  return {};
}

Result<void> check_trusted_comment(std::string_view comment, const Version& release, std::string_view platform) {
  auto signed_release = parse_trusted_comment(comment);
  if (!signed_release) return std::unexpected(signed_release.error());
  return check_signed_release(*signed_release, release, platform);
}

}  // namespace shell::updater
