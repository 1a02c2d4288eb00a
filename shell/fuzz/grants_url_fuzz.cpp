// Fuzzing the page-URL check: whatever the bytes, no crash, the table walk agrees with the
// pattern match, and a URL the check accepts is, to GLib's independent URI parser, an https URL
// with no user-info, the default port and a host strictly below the domain: the same host the
// check read. A disagreement aborts, which the fuzzer reports with the input.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <glib.h>

#include "grants/page_url.hpp"
#include "shell/grants.hpp"

namespace {

using namespace shell::grants;

constexpr RemotePattern kProduct{"https://*.example.com", "example.com"};
constexpr std::array<std::string_view, 1> kMain{"main"};
constexpr std::array<Entry, 2> kEntries{{{PageKind::local, nullptr, kMain, {}}, {PageKind::remote, &kProduct, kMain, {}}}};
constexpr std::array<CommandGrants, 1> kCommands{{{"call", kEntries}}};
constexpr Table kTable{kCommands};

bool iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         g_ascii_strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

void check_with_guri(std::string_view url, std::string_view host) {
  const std::string text(url);  // GLib reads up to the first NUL; the host lies before any NUL
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED), nullptr), &g_uri_unref);
  if (!uri) return;  // GLib cannot judge this one
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* parsed_host = g_uri_get_host(uri.get());
  const int port = g_uri_get_port(uri.get());
  if (!scheme || g_ascii_strcasecmp(scheme, "https") != 0) std::abort();
  if (g_uri_get_userinfo(uri.get()) != nullptr) std::abort();
  if (port != -1 && port != 443) std::abort();
  if (!parsed_host || std::string_view(parsed_host) != host) std::abort();
  if (!iends_with(host, ".example.com") || host.size() <= 12 || host.ends_with('.')) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool matched = matches(kProduct, input);
  shell::Caller caller{.window_label = "main", .url = std::string(input)};
  if (allows(kTable, "call", caller) != matched) std::abort();
  caller.local = true;
  if (!allows(kTable, "call", caller)) std::abort();
  if (matched) {
    const auto host = https_host(input);
    if (!host) std::abort();
    check_with_guri(input, *host);
  }
  // The same bytes as a glob and a label, split at the first NUL: it must end.
  const auto nul = input.find('\0');
  if (nul != std::string_view::npos) (void)glob_matches(input.substr(0, nul), input.substr(nul + 1));
  return 0;
}
