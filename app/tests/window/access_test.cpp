// Which pages may call what until the full grant table arrives.
#include "access.hpp"

#include <gtest/gtest.h>

namespace halvorine {
namespace {

TEST(InterimAccess, WindowOriginAndCommandDecide) {
  const struct {
    const char* command;
    const char* window;
    const char* url;
    bool local;
    bool allowed;
  } cases[] = {
      // The local page may call anything, including commands remote pages may not.
      {"plugin:app|name", "main", "app://localhost/index.html", true, true},
      {"list_tap_targets", "main", "app://localhost/index.html", true, true},
      // Remote pages: the remote commands only, on subdomains of either domain, over https.
      {"list_tap_targets", "main", "https://acme.halvorine.app/", false, true},
      {"set_tray_state", "main", "https://a.b.pellwick.app/x?y#z", false, true},
      {"plugin:app|version", "main", "https://acme.halvorine.app/", false, true},
      {"plugin:process|restart", "main", "https://acme.pellwick.app/", false, true},
      {"plugin:process|exit", "main", "https://acme.halvorine.app/", false, true},
      {"plugin:app|name", "main", "https://acme.halvorine.app/", false, false},
      {"plugin:window|set_title", "main", "https://acme.halvorine.app/", false, false},
      {"List_tap_targets", "main", "https://acme.halvorine.app/", false, false},
      {"list_tap_targets", "main", "https://halvorine.app/", false, false},
      {"list_tap_targets", "main", "http://acme.halvorine.app/", false, false},
      {"list_tap_targets", "main", "https://acme.example.com/", false, false},
      {"list_tap_targets", "main", "https://halvorine.app.evil.com/", false, false},
      // Only the window "main".
      {"list_tap_targets", "other", "https://acme.halvorine.app/", false, false},
      {"plugin:app|version", "other", "app://localhost/index.html", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(interim_access({c.command, c.window, c.url, c.local}, "halvorine.app", "pellwick.app"), c.allowed)
        << c.command << " from " << c.url << " in " << c.window;
}

}  // namespace
}  // namespace halvorine
