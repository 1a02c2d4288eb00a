#include "shell/origin.hpp"

#include <memory>
#include <string>

#include <glib.h>

namespace shell {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool matches(const OriginPattern& pattern, std::string_view url) {
  // GUri does the parsing (userinfo, ports, IPv6 literals, percent-encoding) so a crafted URL
  // cannot make a foreign host look like ours.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr),
                                                     &g_uri_unref);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host_c = g_uri_get_host(uri.get());
  if (!scheme || !host_c || !iequals(scheme, pattern.scheme)) return false;
  std::string_view host(host_c);
  if (host.ends_with('.')) host.remove_suffix(1);  // "a.example.com." names the same host
  if (!pattern.host.starts_with("*.")) return iequals(host, pattern.host);
  const auto domain = pattern.host.substr(1);  // ".example.com"
  return host.size() > domain.size() && iequals(host.substr(host.size() - domain.size()), domain);
}

}  // namespace shell
