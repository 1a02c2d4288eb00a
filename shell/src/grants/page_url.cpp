#include "grants/page_url.hpp"

#include <algorithm>

namespace shell::grants {

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kDefaultPort = ":443";
constexpr std::size_t kMaxHost = 253;
constexpr std::size_t kMaxLabel = 63;

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

constexpr bool label_char(char c) {
  c = lower(c);
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Labels of 1 to 63 letters, digits and hyphens between single dots; so no empty label, no
// leading or trailing dot, and nothing a browser would decode or read as an address.
bool is_dns_host(std::string_view host) {
  if (host.empty() || host.size() > kMaxHost) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (!label_char(c) || ++label > kMaxLabel) {
      return false;
    }
  }
  return label != 0;
}

}  // namespace

std::optional<std::string_view> https_host(std::string_view url) {
  if (url.size() < kHttps.size() || !iequals(url.substr(0, kHttps.size()), kHttps)) return std::nullopt;
  url.remove_prefix(kHttps.size());
  auto authority = url.substr(0, url.find_first_of("/?#"));
  if (authority.ends_with(kDefaultPort)) authority.remove_suffix(kDefaultPort.size());
  if (!is_dns_host(authority)) return std::nullopt;
  return authority;
}

bool host_below(std::string_view host, std::string_view domain) {
  if (host.size() < domain.size() + 2) return false;  // at least "x." before the domain
  const auto dot = host.size() - domain.size() - 1;
  return host[dot] == '.' && iequals(host.substr(dot + 1), domain);
}

}  // namespace shell::grants
