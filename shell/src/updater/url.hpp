#pragma once

#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace shell::updater {

// Parses an absolute URL (libcurl's URL parser, the one the request will use) and returns
// it in the parser's normal form, or "invalid URL \"...\": " and the reason.
Result<std::string> parse_url(std::string_view text);

// The URL's scheme in lower case ("https"), or empty when it has none.
std::string url_scheme(std::string_view url);

}  // namespace shell::updater
