#include "grants/page_url.hpp"

#include <algorithm>
#include <array>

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

// What each byte is to the authority scan; one table lookup per character.
enum class Byte : unsigned char { other, label, dot, end };

constexpr auto kBytes = [] {
  std::array<Byte, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = Byte::label;
  for (int c = '0'; c <= '9'; ++c) t[c] = Byte::label;
  t['-'] = Byte::label;
  t['.'] = Byte::dot;
  t['/'] = t['?'] = t['#'] = Byte::end;
  return t;
}();

// The length of the DNS host name at the start of `rest`, which must end there (at the end of
// the text or at "/", "?", "#" or ":"); 0 when there is none. Labels of 1 to 63 letters, digits
// and hyphens between single dots: no empty label, no leading or trailing dot, and nothing a
// browser would decode or read as an address.
std::size_t dns_host_length(std::string_view rest) {
  std::size_t i = 0, label = 0;
  for (; i < rest.size(); ++i) {
    const auto kind = kBytes[static_cast<unsigned char>(rest[i])];
    if (kind == Byte::label) {
      if (++label > kMaxLabel) return 0;
    } else if (kind == Byte::dot) {
      if (label == 0) return 0;
      label = 0;
    } else if (kind == Byte::end || rest[i] == ':') {
      break;
    } else {
      return 0;
    }
  }
  return label == 0 || i > kMaxHost ? 0 : i;
}

}  // namespace

std::optional<std::string_view> https_host(std::string_view url) {
  if (url.size() < kHttps.size() || !iequals(url.substr(0, kHttps.size()), kHttps)) return std::nullopt;
  url.remove_prefix(kHttps.size());
  const auto length = dns_host_length(url);
  if (length == 0) return std::nullopt;
  auto after = url.substr(length);
  if (after.starts_with(kDefaultPort)) after.remove_prefix(kDefaultPort.size());
  if (!after.empty() && kBytes[static_cast<unsigned char>(after.front())] != Byte::end) return std::nullopt;
  return url.substr(0, length);
}

bool host_below(std::string_view host, std::string_view domain) {
  if (host.size() < domain.size() + 2) return false;  // at least "x." before the domain
  const auto dot = host.size() - domain.size() - 1;
  return host[dot] == '.' && iequals(host.substr(dot + 1), domain);
}

}  // namespace shell::grants
