#pragma once
// The origin of a page, compared byte for byte with the origin a document reports for itself
// (location.origin), and whether that page is the application's own.

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The origin of a URL as a browser serialises it: "scheme://host[:port]", scheme and host in
// lower case, without user-info, without the scheme's default port. nullopt when the URL names
// no host (about:, data:, file:, blob: ...): such a page's origin is opaque, and no call from
// it is taken.
std::optional<std::string> origin_of(std::string_view url);

// Whether a page of this origin is the application's own: served on the asset scheme, or, when
// one is configured (development builds), by the development server.
bool is_local_origin(std::string_view origin, const std::optional<std::string>& dev_server_url);

}  // namespace shell
