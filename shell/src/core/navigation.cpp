#include "navigation.hpp"

#include <algorithm>
#include <array>

#include "page_origin.hpp"

namespace shell {

namespace {

constexpr std::array<std::string_view, 2> kBrowserSchemes{"http", "https"};

// The scheme of a URL in lower case; empty when the URL has none.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !other) return {};
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return scheme;
}

}  // namespace

std::string_view load_failed_page() {
  return R"(<!doctype html>
<html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>Page not available</title>
<style>
  body { margin: 0; height: 100vh; display: flex; align-items: center; justify-content: center;
         font: 15px/1.5 system-ui, sans-serif; color: #222; background: #f5f5f5; }
  main { max-width: 26em; padding: 2em; text-align: center; }
  h1 { font-size: 1.3em; margin: 0 0 .5em; }
  p { margin: 0; color: #666; }
</style></head>
<body><main><h1>This page could not be opened</h1>
<p>Check the network connection. Restart the app to try again.</p></main></body></html>
)";
}

bool opens_outside(std::string_view url) {
  return std::ranges::find(kBrowserSchemes, scheme_of(url)) != kBrowserSchemes.end() && origin_of(url).has_value();
}

bool is_local_url(std::string_view url, const std::optional<std::string>& dev_server_url) {
  if (scheme_of(url) == kAssetScheme) return true;  // the scheme's handler serves every host alike
  const auto origin = origin_of(url);
  return origin && dev_server_url && is_local_origin(*origin, dev_server_url);
}

NavigationVerdict judge_navigation(const grants::Table& table, const std::optional<std::string>& dev_server_url,
                                   const Caller& from, bool shell_loading, const NavigationRequest& request) {
  if (request.kind != NavigationKind::same_window)
    return request.user_gesture && opens_outside(request.url) ? NavigationVerdict::open_outside
                                                              : NavigationVerdict::refuse;
  // A local file (dropped on the window, or linked) would replace the page while its capture runs.
  if (scheme_of(request.url) == "file") return NavigationVerdict::refuse;
  if (!is_local_url(request.url, dev_server_url)) return NavigationVerdict::load;
  // A server of any origin could answer with a redirect into the local pages: never followed.
  if (request.redirect) return NavigationVerdict::refuse;
  return may_reach_local_pages(table, from, shell_loading) ? NavigationVerdict::load : NavigationVerdict::refuse;
}

bool may_reach_local_pages(const grants::Table& table, const Caller& from, bool shell_loading) {
  return shell_loading || from.local || grants::trusts(table, from);
}

}  // namespace shell
