#include "updater/url.hpp"

#include <arpa/inet.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "shell/owned.hpp"

namespace shell::updater {
namespace {

using UriPtr = Owned<GUri, g_uri_unref>;
using Error = Owned<GError, g_error_free>;
using Text = Owned<char, g_free>;
using Address = Owned<GInetAddress, g_object_unref>;

constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

constexpr std::array<std::string_view, 6> kProxySchemes{"http", "https", "socks", "socks4", "socks4a", "socks5"};

Result<UriPtr> parse(std::string_view text) {
  const std::string copy(text);
  GError* raw = nullptr;
  UriPtr uri(g_uri_parse(copy.c_str(), kUriFlags, &raw));
  Error error(raw);
  if (!uri) return std::unexpected("invalid URL \"" + copy + "\": " + error->message);
  return uri;
}

bool is_this_computer(std::string_view host) {
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  // The resolver also takes the old short forms ("127.1", "2130706433").
  if (in_addr v4{}; inet_aton(name.c_str(), &v4) != 0) {
    const std::uint32_t a = ntohl(v4.s_addr);
    return a >> 24 == 127 || a == 0;
  }
  Address address(g_inet_address_new_from_string(name.c_str()));
  if (!address) return false;
  if (g_inet_address_get_is_loopback(address.get()) || g_inet_address_get_is_any(address.get())) return true;
  // ::ffff:127.0.0.1 reaches the IPv4 loopback.
  const auto* bytes = g_inet_address_to_bytes(address.get());
  constexpr std::array<std::uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return g_inet_address_get_family(address.get()) == G_SOCKET_FAMILY_IPV6 &&
         std::equal(kMapped.begin(), kMapped.end(), bytes) && (bytes[12] == 127 || (bytes[12] | bytes[13] | bytes[14] | bytes[15]) == 0);
}

}  // namespace

Result<std::string> parse_url(std::string_view text) {
  auto uri = parse(text);
  if (!uri) return std::unexpected(uri.error());
  const char* host = g_uri_get_host(uri->get());
  if (!host || !*host) return std::unexpected("invalid URL \"" + std::string(text) + "\": no host");
  return std::string(Text(g_uri_to_string(uri->get())).get());
}

std::string url_scheme(std::string_view text) {
  const char* scheme = g_uri_peek_scheme(std::string(text).c_str());  // interned, not ours to free
  return scheme ? std::string(scheme) : std::string();
}

Result<void> check_proxy(std::string_view url, bool allow_loopback) {
  const auto refuse = [&](std::string_view why) { return std::unexpected("invalid proxy URL \"" + std::string(url) + "\": " + std::string(why)); };
  auto uri = parse(url);
  if (!uri) return refuse("not a URL");
  const std::string scheme = url_scheme(url);
  if (std::find(kProxySchemes.begin(), kProxySchemes.end(), scheme) == kProxySchemes.end())
    return refuse("the scheme must be http, https, socks, socks4, socks4a or socks5");
  const char* host = g_uri_get_host(uri->get());
  if (!host || !*host) return refuse("no host");
  if (!allow_loopback && is_this_computer(host)) return refuse("a proxy on this computer is not allowed");
  return {};
}

}  // namespace shell::updater
