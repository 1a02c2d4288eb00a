/*
 * Checks which URLs an OriginPattern accepts, with a table for a wildcard host and two calls for
 * an exact one. The scheme and the host decide; port, path, query and fragment do not.
 */
#include "shell/origin.hpp"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Origin, WildcardMatchesSubdomainsOnlyOverTheScheme) {
  // The wildcard needs at least one label before ".example.com". Letter case and the root dot at
  // the end of a host make no difference. Text before "@" is userinfo, so the host there is
  // evil.net.
  const OriginPattern any_sub{"https", "*.example.com"};
  const struct {
    const char* url;
    bool match;
  } cases[] = {
      {"https://acme.example.com/", true},
      {"https://a.b.c.example.com/path?q=1#frag", true},
      {"https://ACME.Example.COM/", true},
      {"https://acme.example.com:8443/", true},
      {"https://acme.example.com./", true},
      {"https://example.com/", false},                 // bare domain
      {"http://acme.example.com/", false},             // scheme
      {"https://acme.example.com.evil.net/", false},   // suffix elsewhere
      {"https://acmeexample.com/", false},             // no dot boundary
      {"https://evil.net/?x=.example.com", false},
      {"https://acme.example.com@evil.net/", false},   // userinfo trick
      {"https://evil.net#.example.com", false},
      {"app://localhost/index.html", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(any_sub, c.url), c.match) << c.url;

  const OriginPattern exact{"https", "example.com"};
  EXPECT_TRUE(matches(exact, "https://example.com/x"));
  EXPECT_FALSE(matches(exact, "https://a.example.com/x"));
}

}  // namespace
}  // namespace shell
