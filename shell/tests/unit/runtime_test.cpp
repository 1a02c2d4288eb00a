// The runtime's rules on the fake platform (testing/fake_platform.hpp): start pages only after
// the start-up callback and its clears, the last window ending the loop, exit statuses and
// restart, one running instance, page calls with their window, webview and handles, channels
// and late work that outlive their page, navigation and drops, and menus checked before a
// platform sees them. What users meet of the same rules in a real webview is tested under Xvfb
// (shell/tests/window).
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "shell/resources.hpp"
#include "testing/calls.hpp"
#include "testing/fake_platform.hpp"

namespace shell {
namespace {

using testing_support::FakeApp;
using testing_support::FakeNative;
using testing_support::FakeWindow;
using testing_support::TestGrants;
using testing_support::fake_context;

constexpr auto kStartPage = "app://localhost/index.html";

// The main window, committed on the start page once it has loaded.
FakeWindow& shown(FakeNative& native) {
  auto* window = native.window("main");
  if (!window) throw std::logic_error("no window \"main\"");
  if (!window->loads.empty()) window->commit(window->loads.back());
  return *window;
}

TEST(Runtime, StartPagesLoadOnlyOnceTheStartUpCallbackAndEveryClearItStartedHaveFinished) {
  Result<void> missing;
  std::vector<std::string> loads_after_setup;
  FakeApp* running = nullptr;
  FakeApp app(fake_context(), {}, [&](App& a) -> Result<void> {
    running->native().window("main")->hold_clears = true;
    missing = a.clear_browsing_data("other");
    return a.clear_browsing_data("main");
  });
  running = &app;
  auto& native = app.native();
  native.when_idle([&] {
    auto& main = *native.window("main");
    loads_after_setup = main.loads;
    EXPECT_EQ(main.clears, 1);
    EXPECT_EQ(main.presented, 1) << "the window shows before its page loads";
    main.finish_clear();
  });
  native.when_idle([&] {
    auto& main = *native.window("main");
    EXPECT_EQ(main.loads, std::vector<std::string>{kStartPage});
    main.close();
  });
  EXPECT_EQ(app.run().value_or(-1), 0);
  EXPECT_FALSE(native.timed_out());
  EXPECT_EQ(loads_after_setup, std::vector<std::string>{}) << "the page loaded before the clear had finished";
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no webview window labelled other");
}

TEST(Runtime, TheLoopEndsWithTheLastWindowOrTheStatusAskedFor) {
  const TestGrants grants({"plugin:process|exit"});
  const struct {
    const char* what;
    std::function<void(FakeWindow&)> act;
    int status;
  } cases[] = {
      {"the user closes the window", [](FakeWindow& w) { w.close(); }, 0},
      {"the page exits", [](FakeWindow& w) { w.invoke("plugin:process|exit", {{"code", 7}}); }, 7},
      {"the page exits with a bad code", [](FakeWindow& w) {
         w.invoke("plugin:process|exit", {{"code", "x"}});
         EXPECT_EQ(w.replies, std::vector<std::string>{
             R"(0"invalid args `code` for command `exit`: invalid type: string \"x\", expected i32")"});
         w.close();
       }, 0},
  };
  for (const auto& c : cases) {
    FakeApp app(fake_context(grants.table()));
    app.native().when_idle([&] { c.act(shown(app.native())); });
    EXPECT_EQ(app.run().value_or(-1), c.status) << c.what;
    EXPECT_FALSE(app.native().timed_out()) << c.what;
  }
}

// A posted closure that throws is reported and the loop goes on; the handle's calls made from
// another thread are handed to the main thread instead of being dropped.
TEST(Runtime, ThrowingClosuresAreContainedAndCallsFromOtherThreadsTakeEffect) {
  std::jthread other;
  bool seen_from_other_thread = false;
  FakeApp app(fake_context(), {}, [&](App& a) {
    a.post([] { throw std::runtime_error("posted boom"); });
    a.post([&a, &other, &seen_from_other_thread] {
      other = std::jthread([&a, &seen_from_other_thread] {
        seen_from_other_thread = a.has_window("main") && a.show_window("main").has_value();
        a.exit(5);
      });
    });
    return Result<void>{};
  });
  testing::internal::CaptureStderr();
  const auto status = app.run();
  other = {};
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status.value_or(-1), 5);
  EXPECT_TRUE(seen_from_other_thread);
  EXPECT_EQ(app.native().windows().size(), 0u) << "the windows go when the loop ends";
  EXPECT_NE(err.find("a closure posted to the main thread failed: posted boom"), std::string::npos) << err;
}

TEST(RuntimeDeathTest, AFailingStartUpCallbackEndsWithStatus101AndARestartStartsTheInstalledProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeApp app(fake_context(), {}, [](App&) -> Result<void> { return std::unexpected(std::string("tray is broken")); });
        (void)app.run();
      },
      ::testing::ExitedWithCode(101), "start-up callback.*tray is broken");
  // The restart waits for the loop to end; a program that cannot be started ends the process.
  EXPECT_EXIT(
      {
        FakeApp app(fake_context(), {}, [](App& a) {
          a.restart();
          return Result<void>{};
        });
        app.native().launch.installation.executable = "/opt/fake/bin/fake";
        (void)app.run();
      },
      ::testing::ExitedWithCode(1), "unable to restart: the fake platform starts no programs");
}

TEST(Runtime, OneInstanceAtATimeAndALaterLaunchBringsTheWindowForward) {
  auto context = fake_context();
  context.single_instance = true;
  {
    FakeApp second(context);
    second.native().another_instance_runs = true;
    EXPECT_EQ(second.run().value_or(-1), 0);
    EXPECT_FALSE(second.native().started) << "a second instance opened something";
  }
  const TestGrants grants({"plugin:app|register_listener"});
  context.grants = grants.table();
  FakeApp first(context);
  auto& native = first.native();
  int presented_before = 0;
  native.when_idle([&] {
    auto& main = shown(native);
    main.invoke("plugin:app|register_listener", {{"event", "second-instance"}, {"handler", {{"$channel", 3}}}});
    presented_before = main.presented;
    native.second_launch();
  });
  native.when_idle([&] {
    auto& main = *native.window("main");
    EXPECT_EQ(main.presented, presented_before + 1);
    ASSERT_EQ(main.batches.size(), 1u);
    EXPECT_EQ(main.batches[0], R"(d1 [[3,"{\"event\":\"second-instance\",\"id\":1,\"payload\":null}"]])");
    main.close();
  });
  EXPECT_EQ(first.run().value_or(-1), 0);
  EXPECT_FALSE(native.timed_out());
}

struct Token final : Resource {
  std::string_view kind() const override { return "token"; }
};

// Guards against work that outlives its page landing in the next one: a call answered after
// its page navigated, a channel of the old page, and a job's result handed back through the
// old page's Resources::Ref must all reach nothing of the next page.
TEST(Runtime, CallsCarryTheirWindowWebviewAndHandlesAndNothingOfAPageOutlivesIt) {
  struct Held {
    std::optional<Invoke> call;
    std::optional<Channel> channel;
    std::optional<Resources::Ref> ref;
  } held;
  CommandTable commands{
      command("who", [](Caller caller, Resources& page) {
        page.add(std::make_shared<Token>());
        return caller.window_label + " " + std::to_string(caller.webview_id) + " " + caller.url + " " +
               std::to_string(page.all<Token>().size());
      }),
      command<"ch">("hold", [&](Channel ch, Resources& page, Invoke call) {
        std::thread([&] {
          for (int i = 0; i < 3; ++i) ch.send(std::to_string(i));
          call.resolve(Json("sent"));  // from another thread, after the messages
        }).join();
        held.channel = std::move(ch);
        held.ref = page.ref();
      }),
      command("defer", [&](Invoke call) { held.call.emplace(std::move(call)); }),
      command("held", [](Resources& page) { return page.all<Token>().size(); }),
  };
  const TestGrants grants({"who", "hold", "defer", "held"});
  FakeApp app(fake_context(grants.table()), std::move(commands));
  auto& native = app.native();
  bool sent_after = true;
  native.when_idle([&] {
    auto& main = shown(native);
    main.invoke("who");
    main.invoke("hold", {{"ch", {{"$channel", 4}}}});
    main.invoke("defer");
  });
  native.when_idle([&] {
    auto& main = *native.window("main");
    EXPECT_EQ(main.replies, (std::vector<std::string>{R"(1"main 1 app://localhost/index.html 1")", R"(1"sent")"}));
    EXPECT_EQ(main.batches, std::vector<std::string>{R"(d1 [[4,"0"],[4,"1"],[4,"2"]])"});
    main.commit("app://localhost/other.html");
    std::thread([&] {
      sent_after = held.channel->send("\"late\"");
      held.ref->post([](Resources& table) { table.add(std::make_shared<Token>()); });
      held.call->resolve(Json("too late"));
    }).join();
  });
  native.when_idle([&] {
    auto& main = *native.window("main");
    main.invoke("held");
  });
  native.when_idle([&] {
    auto& main = *native.window("main");
    EXPECT_EQ(main.replies.size(), 4u);
    EXPECT_EQ(main.replies[2], R"(0"page navigated")") << "the deferred call is answered when its page goes";
    EXPECT_EQ(main.replies[3], "10") << "the old page's job put a handle in the next page's table";
    EXPECT_EQ(main.batches.size(), 1u);
    main.close();
  });
  EXPECT_EQ(app.run().value_or(-1), 0);
  EXPECT_FALSE(native.timed_out());
  EXPECT_FALSE(sent_after) << "a channel of a page that navigated away still sends";
}

TEST(Runtime, NavigationsAndDropsAreJudgedForThePageTheWindowShows) {
  using enum NavigationKind;
  using enum NavigationVerdict;
  FakeApp app(fake_context());
  auto& native = app.native();
  native.when_idle([&] {
    auto& main = *native.window("main");
    // The shell's own start page is on its way: it may load, with its assets.
    EXPECT_EQ(main.navigate(same_window, kStartPage), load);
    EXPECT_TRUE(main.may_load_assets());
    main.commit(kStartPage);
    const struct {
      std::vector<std::string> dropped;  // empty: no drop before
      const char* url;
      bool redirect;
      NavigationVerdict verdict;
    } cases[] = {
        {{}, "https://login.example.com/", false, load},
        {{"https://example.org/d"}, "https://example.org/d/", false, open_outside},  // the drop's load
        {{}, "https://example.org/d/", false, load},                                 // only the first
        {{"file:///tmp/page.html"}, "file:///tmp/page.html", false, refuse},
        {{"https://example.org/d"}, "https://other.example/", false, load},  // not the drop's: forgotten
        {{}, "https://example.org/d", false, load},
        {{"https://example.org/d"}, "https://example.org/d", true, load},  // a redirect is no drop
        {{}, "file:///tmp/page.html", false, refuse},
    };
    for (const auto& c : cases) {
      if (!c.dropped.empty()) main.drop(c.dropped);
      EXPECT_EQ(main.navigate(same_window, c.url, false, c.redirect), c.verdict) << c.url;
    }
    EXPECT_EQ(main.navigate(new_window, "https://example.org/x", true), open_outside);
    EXPECT_EQ(main.navigate(new_window, "https://example.org/x", false), refuse) << "unasked";
    // A page the grant table does not trust cannot reach the application's own pages.
    main.commit("https://meet.example.com/");
    EXPECT_EQ(main.navigate(same_window, kStartPage), refuse);
    EXPECT_FALSE(main.may_load_assets());
    main.close();
  });
  EXPECT_EQ(app.run().value_or(-1), 0);
}

TrayIconSpec icon(std::string id, Menu menu = {}, MenuHandler on_menu = {}, bool private_menu = false) {
  TrayIconSpec spec;
  spec.id = std::move(id);
  spec.image = RgbaImage{1, 1, {0, 0, 0, 255}};
  spec.menu = std::move(menu);
  spec.on_menu = std::move(on_menu);
  spec.private_menu = private_menu;
  return spec;
}

TEST(Runtime, MenusAreCheckedBeforeAnyPlatformSeesThem) {
  const Menu good{MenuItem{"show", "Show"}, MenuSeparator{}, MenuItem{"quit", "Quit"}};
  const Menu twice{MenuItem{"a", "A"}, MenuItem{"more", "More", true, {}, {}, {}, true, {MenuItem{"a", "Again"}}}};
  const Menu unnamed{MenuItem{"", "Nameless"}};
  const std::string used_twice = "tray menu item id \"a\" is used twice";
  const std::string no_id = "tray menu item without an id";
  FakeApp app(fake_context(), {}, [&](App& a) {
    for (const auto& [menu, error] : {std::pair{twice, used_twice}, std::pair{unnamed, no_id}}) {
      EXPECT_EQ(a.add_tray_icon(icon("t", menu)).error(), error);
      EXPECT_EQ(a.set_window_menu("main", menu, {}).error(), error);
      EXPECT_EQ(a.popup_menu("main", menu, std::nullopt, {}).error(), error);
    }
    EXPECT_EQ(a.add_tray_icon(icon("")).error(), "tray icon without an id");
    auto kept = a.add_tray_icon(icon("t", good));
    EXPECT_TRUE(kept);
    if (kept) {
      EXPECT_EQ(kept->set_menu(twice).error(), used_twice);
    }
    EXPECT_TRUE(a.set_window_menu("main", good, {}));
    return Result<void>{};
  });
  auto& native = app.native();
  native.when_idle([&] {
    ASSERT_EQ(native.trays().size(), 1u);
    EXPECT_EQ(native.trays()[0]->shown().menu.size(), good.size()) << "a refused menu replaced the shown one";
    auto& main = *native.window("main");
    EXPECT_TRUE(main.menu_bar);
    EXPECT_EQ(main.popups, std::vector<std::string>{});
    main.close();
  });
  EXPECT_EQ(app.run().value_or(-1), 0);
}

TEST(Runtime, TrayMenuEventsReachTheApplicationsListenersButAPrivateMenuKeepsItsOwn) {
  std::vector<std::string> heard;
  FakeApp app(fake_context(), {}, [&](App& a) {
    a.on_menu_event([&](std::string_view id) { heard.push_back("app " + std::string(id)); });
    (void)a.add_tray_icon(
        icon("kept", {MenuItem{"show", "Show"}}, [&](std::string_view id) { heard.push_back("kept " + std::string(id)); }));
    (void)a.add_tray_icon(icon(
        "page", {MenuItem{"x", "X"}}, [&](std::string_view id) { heard.push_back("page " + std::string(id)); }, true));
    return Result<void>{};
  });
  auto& native = app.native();
  native.when_idle([&] {
    native.tray("kept")->choose("show");
    native.tray("page")->choose("x");
  });
  native.when_idle([&] {
    EXPECT_EQ(heard, (std::vector<std::string>{"app show", "kept show", "page x"}));
    native.window("main")->close();
  });
  EXPECT_EQ(app.run().value_or(-1), 0);
  EXPECT_EQ(native.trays().size(), 0u) << "the icons go when the loop ends";
}

}  // namespace
}  // namespace shell
