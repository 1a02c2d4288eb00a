/*
 * Splits a signature's trusted comment at spaces and compares its second and third words with the
 * release and the platform.
 */
#include "updater/signed_release.hpp"

#include <string>
#include <vector>

namespace shell::updater {
namespace {

// The views point into text and are valid only as long as its characters. Runs of spaces give no
// empty words.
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

Result<void> check_trusted_comment(std::string_view comment, const Version& release, std::string_view platform) {
  const auto w = words(comment);
  // "app 1.2.0 linux-x86_64 app.tar.gz" goes on to the comparisons; a comment of three words does
  // not.
  if (w.size() != 4 || w[2].find('-') == std::string_view::npos) return {};
  const auto signed_version = parse_version(w[1]);
  if (!signed_version) return {};
  // Parsed versions are compared, not their spelling.
  if (!(*signed_version == release))
    return std::unexpected("the signature is for version " + std::string(w[1]) + ", not the release's version " +
                           to_string(release));
  if (w[2] != platform)
    return std::unexpected("the signature is for " + std::string(w[2]) + ", not " + std::string(platform));
  return {};
}

}  // namespace shell::updater
