/*
 * Validates URLs with GLib's parser, using libsoup's flags for both ordinary and proxy URLs. Each
 * check parses first and then asks for a host, which parsing alone does not guarantee. GLib's
 * objects sit in owning wrappers, so the early returns free them.
 */
#include "updater/url.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>

#include "shell/owned.hpp"

namespace shell::updater {
namespace {

using UriPtr = Owned<GUri, g_uri_unref>;
using Error = Owned<GError, g_error_free>;
using Text = Owned<char, g_free>;

constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

constexpr std::array<std::string_view, 6> kProxySchemes{"http", "https", "socks", "socks4", "socks4a", "socks5"};

Result<UriPtr> parse(std::string_view text) {
  // g_uri_parse needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  GError* raw = nullptr;
  UriPtr uri(g_uri_parse(copy.c_str(), kUriFlags, &raw));
  // GLib sets the error exactly when it returns no URI, so error is dereferenced only in that
  // case.
  Error error(raw);
  if (!uri) return std::unexpected("invalid URL \"" + copy + "\": " + error->message);
  return uri;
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

Result<void> check_proxy(std::string_view url) {
  const auto refuse = [&](std::string_view why) { return std::unexpected("invalid proxy URL \"" + std::string(url) + "\": " + std::string(why)); };
  auto uri = parse(url);
  if (!uri) return refuse("not a URL");
  const std::string scheme = url_scheme(url);
  if (std::find(kProxySchemes.begin(), kProxySchemes.end(), scheme) == kProxySchemes.end())
    return refuse("the scheme must be http, https, socks, socks4, socks4a or socks5");
  const char* host = g_uri_get_host(uri->get());
  if (!host || !*host) return refuse("no host");
  return {};
}

}  // namespace shell::updater
