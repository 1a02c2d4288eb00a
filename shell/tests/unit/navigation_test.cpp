// Where the window may go: the rules every platform's window carries out.
#include "core/navigation.hpp"

#include <gtest/gtest.h>

#include <array>

namespace shell {
namespace {

using enum NavigationKind;
using enum NavigationVerdict;

constexpr grants::RemotePattern kProduct{"https://*.example.com", "example.com"};
constexpr std::array<std::string_view, 1> kMain{"main"};
constexpr std::array<grants::Entry, 2> kEntries{{{grants::PageKind::local, nullptr, kMain, {}},
                                                 {grants::PageKind::remote, &kProduct, kMain, {}}}};
constexpr std::array<grants::CommandGrants, 1> kTable{{{"start", kEntries}}};

TEST(Navigation, OnlyTheAppsOwnAndTrustedPagesEnterTheLocalPages) {
  const std::optional<std::string> dev = "http://127.0.0.1:8090/";
  const Caller local{.window_label = "main", .url = "app://localhost/index.html", .local = true};
  const Caller product{.window_label = "main", .url = "https://acme.example.com/room", .local = false};
  const Caller product_elsewhere{.window_label = "other", .url = "https://acme.example.com/room", .local = false};
  const Caller foreign{.window_label = "main", .url = "https://evil.test/", .local = false};
  const Caller bare_domain{.window_label = "main", .url = "https://example.com/", .local = false};
  const Caller nothing{.window_label = "main", .url = "", .local = false};
  const struct {
    Caller from;
    NavigationRequest request;
    NavigationVerdict verdict;
  } cases[] = {
      {product, {same_window, "app://localhost/index.html?switch"}, load},
      {local, {same_window, "app://localhost/index.html?switch"}, load},
      {foreign, {same_window, "app://localhost/index.html?switch"}, refuse},
      {foreign, {same_window, "APP://other-host/index.html"}, refuse},  // the scheme serves every host
      {foreign, {same_window, "app:index.html"}, refuse},
      {bare_domain, {same_window, "app://localhost/index.html"}, refuse},
      {product_elsewhere, {same_window, "app://localhost/index.html"}, refuse},
      {foreign, {same_window, "http://127.0.0.1:8090/?switch"}, refuse},  // the development server's pages
      {product, {same_window, "http://127.0.0.1:8090/?switch"}, load},
      {foreign, {same_window, "http://127.0.0.1:8091/"}, load},
      // A redirect into the local pages is nobody's to follow.
      {product, {same_window, "app://localhost/index.html", true}, refuse},
      // Anything else the window may show, hosted sign-in flows included.
      {foreign, {same_window, "https://login.idp.test/authorize?x"}, load},
      {product, {same_window, "data:text/html,hi"}, load},
      // A local file never replaces the page, whoever asks.
      {local, {same_window, "file:///home/u/notes.html"}, refuse},
      {product, {same_window, "FILE:///etc/passwd"}, refuse},
      // New windows and dropped links go to the browser, when they are web pages asked for by a user.
      {foreign, {new_window, "https://example.org/help", false, true}, open_outside},
      {product, {new_window, "HTTP://example.org/", false, true}, open_outside},
      {product, {new_window, "https://example.org/help", false, false}, refuse},
      {product, {new_window, "app://localhost/index.html", false, true}, refuse},
      {product, {new_window, "file:///etc/passwd", false, true}, refuse},
      {product, {new_window, "javascript:alert(1)", false, true}, refuse},
      {product, {new_window, "mailto:a@example.org", false, true}, refuse},
      {product, {new_window, "https:///no-host", false, true}, refuse},
      {product, {new_window, "about:blank", false, true}, refuse},
      {product, {dropped, "https://example.org/x", false, true}, open_outside},
      {product, {dropped, "file:///tmp/x.html", false, true}, refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge_navigation(grants::Table{kTable}, dev, c.from, false, c.request), c.verdict)
        << c.from.url << " -> " << c.request.url;

  // The shell's own start page loads before anything has committed; after that, no page loads
  // the local pages without being trusted.
  const std::string_view start = "app://localhost/index.html";
  EXPECT_EQ(judge_navigation(grants::Table{kTable}, dev, nothing, true, {same_window, start}), load);
  EXPECT_EQ(judge_navigation(grants::Table{kTable}, dev, nothing, true, {same_window, start, true}), refuse);
  EXPECT_EQ(judge_navigation(grants::Table{kTable}, dev, nothing, false, {same_window, start}), refuse);
}

}  // namespace
}  // namespace shell
