/*
 * Reduces a URL to its origin by cutting string views at separators, without validating the URL,
 * and tests an origin against the asset scheme's and the development server's. The development
 * server's URL goes through the same reduction, so its path, letter case or default port cannot
 * spoil the comparison.
 */
#include "page_origin.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "shell/context.hpp"

namespace shell {

namespace {

// Schemes whose default port a browser leaves out of the origin.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kDefaultPorts{{
    {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}}};

void lower(std::string& text) {
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
}

}  // namespace

std::optional<std::string> origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  std::string scheme(url.substr(0, scheme_end));
  lower(scheme);
  auto authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' ends the user-info, so "a@b@host" still yields "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The port follows the last colon, unless that colon is inside an IPv6 literal's brackets.
  std::string_view port;
  // "[::1]:8080" is split at its last colon; in "[::1]" a ']' follows that colon, so the literal
  // stays whole.
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  std::string origin = scheme + "://" + std::string(authority);
  lower(origin);
  const auto standard = std::ranges::find(kDefaultPorts, std::string_view(scheme), &std::pair<std::string_view, std::string_view>::first);
  if (!port.empty() && !(standard != kDefaultPorts.end() && standard->second == port)) origin += ":" + std::string(port);
  return origin;
}

bool is_local_origin(std::string_view origin, const std::optional<std::string>& dev_server_url) {
  if (origin == kAssetOrigin) return true;
  if (!dev_server_url) return false;
  const auto dev = origin_of(*dev_server_url);
  return dev && origin == *dev;
}

}  // namespace shell
