// The call intake every platform shares, driven as a backend drives it: stamped text with a
// reply handle, committed URLs, permission kinds. The window is the kit's FakeWindow, so the
// replies and channel batches land in its lists instead of a page.
#include "core/page_calls.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/calls.hpp"
#include "testing/fake_platform.hpp"
#include "testing/main_queue.hpp"

namespace shell {
namespace {

struct Fixture {
  testing_support::MainQueue loop;
  testing_support::TestGrants grants{{"mic"}};
  std::vector<std::string> dispatched;
  std::vector<Invoke> held;
  std::unique_ptr<PageCalls> calls;
  std::unique_ptr<testing_support::FakeWindow> window;

  explicit Fixture(bool hold = false) {
    Context context;
    context.grants = grants.table();
    context.microphone_follows = "mic";
    calls = std::make_unique<PageCalls>("main", context, loop.poster(),
                                        [this, hold](Invoke& call, const Caller& site, Resources&) {
                                          dispatched.push_back(call.command() + "@" + site.url +
                                                               (site.local ? " local" : " remote"));
                                          if (hold) held.push_back(std::move(call));
                                          else call.resolve(Json("ok"));
                                        });
    window = std::make_unique<testing_support::FakeWindow>(WindowSettings{}, calls->events({}), 1);
    calls->attach(*window);
  }
  void call(std::string_view text) { window->raw(text); }
  const std::vector<std::string>& replies() const { return window->replies; }
  const std::vector<std::string>& batches() const { return window->batches; }
};

TEST(PageCalls, TakesOnlyWellFormedCallsFromTheCommittedDocument) {
  const struct {
    const char* committed;  // nullptr: nothing committed yet
    const char* text;
    const char* reply;      // nullptr: dispatched, answered by the command
  } cases[] = {
      {"app://localhost/index.html", "app://localhost\nd1\n{\"cmd\":\"x\"}", nullptr},
      {"app://localhost/index.html", "{\"cmd\":\"x\"}", "0\"malformed bridge message\""},
      {"app://localhost/index.html", "app://localhost\n{\"cmd\":\"x\"}", "0\"malformed bridge message\""},
      {"app://localhost/index.html", "", "0\"malformed bridge message\""},
      {"app://localhost/index.html", "https://evil.example.com\nd1\n{\"cmd\":\"x\"}", "0\"page navigated\""},
      {"app://localhost/index.html", "app://localhost:1\nd1\n{\"cmd\":\"x\"}", "0\"page navigated\""},
      {"app://localhost/index.html", "app://localhost\nd1\nnot json", "0\"malformed bridge message\""},
      {"app://localhost/index.html", "app://localhost\nd1\n{\"cmd\":\"x\",\"bytes\":\"A\"}",
       "0\"bridge message with malformed bytes\""},
      {nullptr, "app://localhost\nd1\n{\"cmd\":\"x\"}", "0\"page navigated\""},
      // A document with an opaque origin reports "null", which no committed page has.
      {"about:blank", "null\nd1\n{\"cmd\":\"x\"}", "0\"page navigated\""},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.committed) f.calls->committed(c.committed);
    f.call(c.text);
    ASSERT_EQ(f.replies().size(), 1u) << c.text;
    EXPECT_EQ(f.replies()[0], c.reply ? c.reply : "1\"ok\"") << c.text;
    EXPECT_EQ(f.dispatched.size(), c.reply ? 0u : 1u) << c.text;
  }
}

// Origins compare without regard to letter case, yet the caller keeps the URL as it was committed.
// The second commit replaces the first, so "b" is seen as local.
TEST(PageCalls, TheCallerIsTheCommittedPage) {
  Fixture f;
  f.calls->committed("https://Meet.Example.com/room?x");
  f.call("https://meet.example.com\nd1\n{\"cmd\":\"a\"}");
  f.calls->committed("app://localhost/index.html");
  f.call("app://localhost\nd1\n{\"cmd\":\"b\"}");
  EXPECT_EQ(f.dispatched, (std::vector<std::string>{"a@https://Meet.Example.com/room?x remote",
                                                    "b@app://localhost/index.html local"}));
}

TEST(PageCalls, ANavigationOrAClosedWindowAnswersWhatIsOwed) {
  Fixture f(true);
  f.calls->committed("app://localhost/index.html");
  f.call("app://localhost\nd1\n{\"cmd\":\"a\"}");
  f.calls->committed("app://localhost/other.html");
  f.call("app://localhost\nd1\n{\"cmd\":\"b\"}");
  f.calls->window_closed();
  EXPECT_EQ(f.replies(), (std::vector<std::string>{"0\"page navigated\"", "0\"window closed\""}));
  // A command answering after the fact reaches nothing.
  for (auto& call : f.held) call.resolve(Json("late"));
  EXPECT_EQ(f.replies().size(), 2u);
}

TEST(PageCalls, RepliesFromOtherThreadsArriveOnTheMainLoopAfterTheChannelMessagesSentBefore) {
  Fixture f(true);
  f.calls->committed("app://localhost/index.html");
  f.call("app://localhost\nd1\n{\"cmd\":\"stream\",\"args\":{\"ch\":{\"$channel\":4}}}");
  ASSERT_EQ(f.held.size(), 1u);
  std::thread([&] {
    auto channel = f.held[0].channel(std::get<Json>(f.held[0].body())["ch"]);
    ASSERT_TRUE(channel);
    EXPECT_TRUE(channel->send("1"));
    EXPECT_TRUE(channel->send("2"));
    f.held[0].resolve(Json("done"));
  }).join();
  EXPECT_TRUE(f.replies().empty());  // nothing reaches the page off the main loop
  f.loop.run_pending();
  EXPECT_EQ(f.batches(), (std::vector<std::string>{R"(d1 [[4,"1"],[4,"2"]])"}));
  EXPECT_EQ(f.replies(), (std::vector<std::string>{"1\"done\""}));
}

TEST(PageCalls, ChannelsOfALeftPageAreClosed) {
  Fixture f(true);
  f.calls->committed("app://localhost/index.html");
  f.call("app://localhost\nd1\n{\"cmd\":\"stream\",\"args\":{\"ch\":{\"$channel\":1}}}");
  auto channel = f.held[0].channel(std::get<Json>(f.held[0].body())["ch"]);
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->send("queued"));
  f.calls->committed("app://localhost/other.html");
  EXPECT_FALSE(channel->send("after"));
  f.loop.run_pending();
  EXPECT_TRUE(f.batches().empty());
}

// Microphone and device labels are allowed where the command named in microphone_follows is
// granted. Camera is refused even there, and the remote page has no grant for "mic".
TEST(PageCalls, MediaFollowsTheNamedCommandsGrant) {
  const struct {
    const char* committed;
    grants::MediaRequest kind;
    bool allowed;
  } cases[] = {
      {"app://localhost/index.html", grants::MediaRequest::microphone, true},
      {"app://localhost/index.html", grants::MediaRequest::device_labels, true},
      {"app://localhost/index.html", grants::MediaRequest::camera, false},
      {"https://meet.example.com/", grants::MediaRequest::microphone, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.calls->committed(c.committed);
    EXPECT_EQ(f.calls->allows_media(c.kind), c.allowed) << c.committed << " " << int(c.kind);
  }
}

}  // namespace
}  // namespace shell
