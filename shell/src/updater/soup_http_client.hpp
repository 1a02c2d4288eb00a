#pragma once
// The HTTP client of this build: libsoup's (which every WebKitGTK process maps already). Every
// request and every redirect must use https, with the normal certificate and host-name
// checks, unless the request allows plain http too. The User-Agent names the updater and its
// version. Without a proxy from the page, the desktop's proxy settings apply through GIO (its
// settings, or http(s)_proxy and no_proxy); the TLS checks hold through a proxy as well.

#include <memory>

#include "updater/http_client.hpp"

namespace shell::updater {

// One client serves every request; it keeps no state between them.
std::shared_ptr<const HttpClient> soup_http_client();

}  // namespace shell::updater
