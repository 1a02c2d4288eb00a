// Routing of page calls: the grant table is checked first and a refusal never reaches a command;
// plug-in commands go to their plug-in; granted names nobody serves are "not found"; a command
// that throws is answered, not propagated.
#include "core/page_origin.hpp"
#include "core/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>

#include "testing/calls.hpp"

namespace shell {
namespace {

using testing_support::Reply;
using testing_support::TestGrants;

// One call from the local page in the window "main": every reply it got.
std::vector<Reply> call(const Router& router, const std::string& command, Json args = Json::object()) {
  const CallEnv env{.caller = {.window_label = "main", .url = "app://localhost/index.html", .local = true}};
  return testing_support::call([&](Invoke& inv) { router.dispatch(env, inv); }, command, std::move(args));
}

// The app serves "own" and "status"; plug-in "demo" serves "plugin:demo|hello".
struct Routing : ::testing::Test {
  std::string ran;
  Router make(grants::Table table) {
    CommandTable own{
        command("own", [this] {
          ran = "app";
          return Json("own result");
        }),
        command<"status">("status", [](std::string status) { return Json(status); }),
        command("busy", []() -> Result<void> { return std::unexpected("remote capture already running"); }),
        command("throws", []() -> Json { throw std::runtime_error("boom"); }),
        command("later", [](Invoke call) { call.resolve(Json("from the body")); }),
        command("kept", [](Invoke) {}),
    };
    std::vector<Plugin> plugins;
    plugins.push_back(Plugin{"demo",
                             {command("hello", [this] {
                               ran = "demo";
                               return Json("hi");
                             })},
                             nullptr});
    return Router(table, std::move(plugins), std::move(own));
  }
};

TEST_F(Routing, RepliesOncePerCall) {
  // Every name below is granted, so what is not served is "not found".
  const TestGrants granted({"own", "plugin:demo|hello", "status", "busy", "throws", "later", "kept", "other", "Own",
                            "plugin:demo|bye", "plugin:nobody|x", "hello", "plugin:demo"});
  const auto router = make(granted.table());
  const struct {
    const char* command;
    const char* args;
    bool ok;
    Json value;
    const char* ran;
  } cases[] = {
      {"own", "{}", true, "own result", "app"},
      {"plugin:demo|hello", "{}", true, "hi", "demo"},
      {"status", R"({"status":"x"})", true, "x", ""},
      {"status", "{}", false, "invalid args `status` for command `status`: command status missing required key status", ""},
      {"busy", "{}", false, "remote capture already running", ""},
      {"throws", "{}", false, "command throws failed: boom", ""},
      {"later", "{}", true, "from the body", ""},
      {"kept", "{}", false, "command kept was dropped without a reply", ""},
      {"other", "{}", false, "Command other not found", ""},
      {"Own", "{}", false, "Command Own not found", ""},
      {"plugin:demo|bye", "{}", false, "Command plugin:demo|bye not found", ""},
      {"plugin:nobody|x", "{}", false, "Command plugin:nobody|x not found", ""},
      // A plug-in command is reached only by its full name.
      {"hello", "{}", false, "Command hello not found", ""},
      {"plugin:demo", "{}", false, "Command plugin:demo not found", ""},
  };
  for (const auto& c : cases) {
    ran.clear();
    EXPECT_EQ(call(router, c.command, Json::parse(c.args)), (std::vector<Reply>{{c.ok, c.value}})) << c.command;
    EXPECT_EQ(ran, c.ran) << c.command;
  }
}

TEST_F(Routing, RefusedCallNeverReachesACommand) {
  // Served but not granted: refused before the command runs, also an unserved ungranted name.
  const TestGrants granted({"status"});
  const auto router = make(granted.table());
  for (const char* command : {"own", "plugin:demo|hello", "nobody"}) {
    EXPECT_EQ(call(router, command), std::vector<Reply>{testing_support::error(std::string("Command ") + command +
                                                                              " not allowed by ACL")});
    EXPECT_EQ(ran, "");
  }
  EXPECT_EQ(call(router, "status", {{"status", "x"}}), std::vector<Reply>{testing_support::ok("x")});
  // The default, empty table refuses everything.
  EXPECT_EQ(call(make({}), "own"), std::vector<Reply>{testing_support::error("Command own not allowed by ACL")});
}

TEST_F(Routing, ListsEveryServedCommandWithItsPlugin) {
  const auto served = make({}).served();
  std::vector<std::string> names;
  for (const auto& s : served) names.push_back(s.name + (s.plugin.empty() ? "" : " @" + s.plugin));
  EXPECT_EQ(names, (std::vector<std::string>{"own", "status", "busy", "throws", "later", "kept",
                                             "plugin:demo|hello @demo"}));
}

TEST(CommandNames, PluginNamesAreParsedInOnePlace) {
  const struct {
    const char* full;
    bool valid;
    const char* plugin;
    const char* command;
  } cases[] = {
      {"list_tap_targets", true, "", "list_tap_targets"},
      {"plugin:app|version", true, "app", "version"},
      {"plugin:updater|download_and_install", true, "updater", "download_and_install"},
      {"plugin:a|b|c", true, "a", "b|c"},
      {"plugin:app", false, "", ""},
      {"plugin:|version", false, "", ""},
      {"plugin:app|", false, "", ""},
  };
  for (const auto& c : cases) {
    auto name = parse_command_name(c.full);
    ASSERT_EQ(name.has_value(), c.valid) << c.full;
    if (!name) continue;
    EXPECT_EQ(name->plugin, c.plugin) << c.full;
    EXPECT_EQ(name->command, c.command) << c.full;
  }
}

TEST(LocalPage, OnlyTheAssetOriginAndTheDevServerOriginCount) {
  const std::optional<std::string> dev = "http://localhost:5173/";
  const struct {
    const char* origin;
    bool with_dev;
    bool local;
  } cases[] = {
      {"app://localhost", false, true},
      {"app://localhost", true, true},
      {"app://localhost.evil.com", false, false},
      {"app://localhostx", false, false},
      {"app://other", false, false},
      {"https://localhost", false, false},
      {"null", false, false},  // an opaque origin (sandboxed document, data: URL)
      {"", false, false},
      {"http://localhost:5173", true, true},
      {"http://localhost:5173", false, false},  // only when a development server is configured
      {"http://localhost:51730", true, false},
      {"http://localhost", true, false},
      {"https://localhost:5173", true, false},
      {"http://127.0.0.1:5173", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_local_origin(c.origin, c.with_dev ? dev : std::nullopt), c.local) << c.origin << " dev=" << c.with_dev;
}

// The committed page's origin is compared byte for byte with the one the calling document
// reports, so it must be written as the browser writes location.origin.
TEST(PageOrigin, IsWrittenAsTheBrowserWritesIt) {
  const struct {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://localhost:5173/", "http://localhost:5173"},
      {"http://localhost:5173", "http://localhost:5173"},
      {"http://localhost:5173?x#y", "http://localhost:5173"},
      {"app://localhost/index.html", "app://localhost"},
      {"HTTPS://Meet.Example.COM/room", "https://meet.example.com"},
      {"https://meet.example.com:443/", "https://meet.example.com"},
      {"http://meet.example.com:80/", "http://meet.example.com"},
      {"https://meet.example.com:80/", "https://meet.example.com:80"},
      {"https://user:secret@meet.example.com/", "https://meet.example.com"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"http://[::1]/x", "http://[::1]"},
      {"http:///x", std::nullopt},
      {"localhost:5173", std::nullopt},
      {"about:blank", std::nullopt},
      {"data:text/html,<p>x</p>", std::nullopt},
      {"file:///home/user/page.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace shell
