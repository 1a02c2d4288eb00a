/*
 * Loads a bundle's marker file whole and splits its text at whitespace into id, version and an
 * optional kind; an unopenable file or a missing version gives nullopt.
 */
#include "shell/installation.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

namespace shell {

std::optional<BundleMarker> parse_bundle_marker(std::string_view text) {
  std::istringstream words{std::string(text)};
  BundleMarker marker;
  if (!(words >> marker.id >> marker.version)) return std::nullopt;
  // A two-word marker, such as "notes 1.2", gets the default kind.
  if (!(words >> marker.kind)) marker.kind = std::string(kDirectoryBundle);
  return marker;
}

std::optional<BundleMarker> read_bundle_marker(const std::filesystem::path& bundle) {
  std::ifstream in(bundle / kBundleMarker);
  if (!in) return std::nullopt;
  return parse_bundle_marker(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

}  // namespace shell
