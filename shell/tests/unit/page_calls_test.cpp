// The call intake every platform shares, driven as a backend drives it: stamped text with a
// reply handle, committed URLs, permission kinds. The replies land in a list instead of a page.
#include "core/page_calls.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace shell {
namespace {

struct Sent {
  std::vector<std::string> replies;
  std::vector<std::string> batches;
};

class ListReply final : public platform::Reply {
 public:
  explicit ListReply(Sent& sent) : sent_(sent) {}
  void send(const std::string& text) override { sent_.replies.push_back(text); }

 private:
  Sent& sent_;
};

class ListWindow final : public platform::Window {
 public:
  explicit ListWindow(Sent& sent) : sent_(sent) {}
  void load(const std::string&) override {}
  void present() override {}
  void clear_browsing_data(std::function<void(Result<void>)> done) override { done({}); }
  std::uint64_t webview_id() const override { return 1; }
  void deliver_channels(const std::string& document, const std::string& batch) override {
    sent_.batches.push_back(document + " " + batch);
  }
  // What a window shows plays no part in taking calls.
  std::string title() const override { return {}; }
  double scale_factor() const override { return 1; }
  WindowState state() const override { return {}; }
  Theme theme() const override { return Theme::light; }
  PhysicalSize inner_size() const override { return {}; }
  PhysicalSize outer_size() const override { return {}; }
  Result<PhysicalPosition> inner_position() const override { return PhysicalPosition{}; }
  Result<PhysicalPosition> outer_position() const override { return PhysicalPosition{}; }
  std::optional<Monitor> current_monitor() const override { return std::nullopt; }
  PhysicalPosition webview_position() const override { return {}; }
  PhysicalSize webview_size() const override { return {}; }
  void toggle_maximize() override {}
  void toggle_devtools() override {}

 private:
  Sent& sent_;
};

constexpr std::array<std::string_view, 1> kMain{"main"};
constexpr std::array<grants::Entry, 1> kLocal{{{grants::PageKind::local, nullptr, kMain, {}}}};
constexpr std::array<grants::CommandGrants, 1> kTable{{{"mic", kLocal}}};

// A main loop of our own: posted closures wait here until run() is called.
struct Loop {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  PostToMain poster() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(fn));
    };
  }
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  }
};

struct Fixture {
  Sent sent;
  Loop loop;
  ListWindow window{sent};
  std::vector<std::string> dispatched;
  std::vector<Invoke> held;
  std::unique_ptr<PageCalls> calls;

  explicit Fixture(bool hold = false) {
    Context context;
    context.grants = grants::Table{kTable};
    context.microphone_follows = "mic";
    calls = std::make_unique<PageCalls>("main", context, loop.poster(), [this, hold](Invoke& call, const Caller& site, Resources&) {
      dispatched.push_back(call.command() + "@" + site.url + (site.local ? " local" : " remote"));
      if (hold) held.push_back(std::move(call));
      else call.resolve(Json("ok"));
    });
    calls->attach(window);
  }
  void call(std::string_view text) { calls->receive(text, std::make_unique<ListReply>(sent)); }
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
    ASSERT_EQ(f.sent.replies.size(), 1u) << c.text;
    EXPECT_EQ(f.sent.replies[0], c.reply ? c.reply : "1\"ok\"") << c.text;
    EXPECT_EQ(f.dispatched.size(), c.reply ? 0u : 1u) << c.text;
  }
}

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
  EXPECT_EQ(f.sent.replies, (std::vector<std::string>{"0\"page navigated\"", "0\"window closed\""}));
  // A command answering after the fact reaches nothing.
  for (auto& call : f.held) call.resolve(Json("late"));
  EXPECT_EQ(f.sent.replies.size(), 2u);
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
  EXPECT_TRUE(f.sent.replies.empty());  // nothing reaches the page off the main loop
  f.loop.run();
  EXPECT_EQ(f.sent.batches, (std::vector<std::string>{R"(d1 [[4,"1"],[4,"2"]])"}));
  EXPECT_EQ(f.sent.replies, (std::vector<std::string>{"1\"done\""}));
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
  f.loop.run();
  EXPECT_TRUE(f.sent.batches.empty());
}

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
