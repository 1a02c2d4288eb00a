#pragma once
// Reading the host out of a page URL, by the strict rules written in shell/grants.hpp.

#include <optional>
#include <string_view>

namespace shell::grants {

// The host of an "https" URL on the default port, as written (letter case kept); nothing when
// the URL is anything else or its authority is more than a DNS host name.
std::optional<std::string_view> https_host(std::string_view url);

// Whether a host (already accepted by https_host) lies strictly below the domain: it ends in
// "." followed by the domain, letter case ignored.
bool host_below(std::string_view host, std::string_view domain);

}  // namespace shell::grants
