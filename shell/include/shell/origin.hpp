#pragma once
// Matching a page URL against an origin pattern: a scheme and a host pattern, either an exact
// host or "*." followed by a domain (any subdomain at any depth, never the bare domain).
// The pattern names no port, so any port matches; path, query and fragment are ignored.

#include <string_view>

namespace shell {

struct OriginPattern {
  std::string_view scheme;  // "https"
  std::string_view host;    // "*.example.com" or "example.com"
};

bool matches(const OriginPattern& pattern, std::string_view url);

}  // namespace shell
