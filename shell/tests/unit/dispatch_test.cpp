// Routing of page calls: the access check runs first and a refusal never reaches a handler;
// plug-in commands go to their plug-in; unserved names are "not found".
#include "dispatch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace shell {
namespace {

struct Outcome {
  std::optional<bool> ok;
  Json value;
};

// Dispatches one call through a dispatcher whose app handler serves "own" and whose plug-in
// "demo" serves "plugin:demo|hello"; records which handler ran and the reply.
struct Routing : ::testing::Test {
  std::string ran;
  std::optional<CallSite> seen;
  Dispatcher make(AccessCheck access) {
    Dispatcher d;
    d.access = std::move(access);
    d.handler = [this](Invoke& call) {
      if (call.command() != "own") return false;
      ran = "app";
      call.resolve(Json("own result"));
      return true;
    };
    d.plugins.emplace_back("demo", [this](Invoke& call) {
      if (call.command() != "plugin:demo|hello") return false;
      ran = "demo";
      call.resolve(Json("hi"));
      return true;
    });
    return d;
  }
  Outcome call(const Dispatcher& d, const std::string& command) {
    Outcome out;
    Invoke inv(command, Json::object(), nullptr, [&out](bool ok, const Json& v) {
      out.ok = ok;
      out.value = v;
    });
    d.dispatch(inv, CallSite{inv.command(), "main", "app://localhost/index.html", true});
    return out;
  }
};

TEST_F(Routing, RepliesOncePerCall) {
  const auto allow_all = make([](const CallSite&) { return true; });
  const struct {
    const char* command;
    bool ok;
    const char* value;
    const char* ran;
  } cases[] = {
      {"own", true, "own result", "app"},
      {"plugin:demo|hello", true, "hi", "demo"},
      {"other", false, "Command other not found", ""},
      {"plugin:demo|bye", false, "Command plugin:demo|bye not found", ""},
      {"plugin:nobody|x", false, "Command plugin:nobody|x not found", ""},
      // A plug-in prefix without "|" is not a plug-in call and the app handler does not serve it.
      {"plugin:demo", false, "Command plugin:demo not found", ""},
  };
  for (const auto& c : cases) {
    ran.clear();
    auto out = call(allow_all, c.command);
    ASSERT_TRUE(out.ok.has_value()) << c.command;
    EXPECT_EQ(*out.ok, c.ok) << c.command;
    EXPECT_EQ(out.value, Json(c.value)) << c.command;
    EXPECT_EQ(ran, c.ran) << c.command;
  }
}

TEST_F(Routing, RefusedCallNeverReachesAHandler) {
  auto d = make([this](const CallSite& site) {
    seen = site;
    return site.command != "own" && site.command != "plugin:demo|hello";
  });
  for (const char* command : {"own", "plugin:demo|hello"}) {
    auto out = call(d, command);
    EXPECT_EQ(out.ok, false);
    EXPECT_EQ(out.value, Json(std::string("Command ") + command + " not allowed by ACL"));
    EXPECT_EQ(ran, "");
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->window_label, "main");
  EXPECT_EQ(seen->url, "app://localhost/index.html");
  EXPECT_TRUE(seen->local);
  // Without any check configured, everything is refused.
  auto out = call(make(nullptr), "own");
  EXPECT_EQ(out.value, Json("Command own not allowed by ACL"));
}

TEST(LocalPage, OnlyTheAssetOriginAndTheDevServerCount) {
  const std::optional<std::string> dev = "http://localhost:5173/";
  const struct {
    const char* url;
    bool with_dev;
    bool local;
  } cases[] = {
      {"app://localhost/index.html", false, true},
      {"app://localhost/", false, true},
      {"app://localhost.evil.com/index.html", false, false},
      {"app://localhostx/index.html", false, false},
      {"app://other/index.html", false, false},
      {"https://localhost/index.html", false, false},
      {"", false, false},
      {"http://localhost:5173/", true, true},
      {"http://localhost:5173/sub?q=1", true, true},
      {"http://localhost:5173/", false, false},
      {"http://localhost:51730/", true, false},
      {"http://localhost:5173.evil.com/", true, false},
      {"https://localhost:5173/", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_local_page(c.url, c.with_dev ? dev : std::nullopt), c.local) << c.url << " dev=" << c.with_dev;
}

}  // namespace
}  // namespace shell
