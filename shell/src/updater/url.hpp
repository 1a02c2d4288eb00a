#pragma once

#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace shell::updater {

// Parses an absolute URL (GLib's URI parser with the HTTP client's flags, the one the
// request will use) and returns it in normal form, or "invalid URL \"...\": " and the reason.
Result<std::string> parse_url(std::string_view text);

// The URL's scheme in lower case ("https"), or empty when it has none.
std::string url_scheme(std::string_view url);

// A proxy the page may name: scheme http, https, socks, socks4, socks4a or socks5 and a host,
// this computer's too (a local relay in front of a corporate proxy). Otherwise
// "invalid proxy URL \"...\": " and why.
Result<void> check_proxy(std::string_view url);

}  // namespace shell::updater
