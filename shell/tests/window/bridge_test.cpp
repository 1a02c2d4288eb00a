// The script bridge in a real WebKitGTK webview: results, errors, bytes, channels from other
// threads, navigation, and a cross-origin frame that must not reach native code.
#include <gtest/gtest.h>
#include <malloc.h>

#include <thread>

#include "harness.hpp"
#include "shell/resources.hpp"

namespace shell_test {
namespace {

using shell::Json;

Json run_scenario(Harness& h, const std::string& scenario) {
  h.scenario = scenario;
  auto status = h.run();
  EXPECT_TRUE(status) << status.error();
  EXPECT_EQ(status.value_or(-1), 0) << "the page did not report (124: timed out)";
  return h.report;
}

TEST(Bridge, CallsSettleOnceWithResultsOrErrors) {
  Harness h;
  h.version = "9.9.9";
  const auto r = run_scenario(h, "calls");
  const auto ok = [](Json v) { return Json{{"ok", std::move(v)}}; };
  const auto err = [](Json v) { return Json{{"err", std::move(v)}}; };
  EXPECT_EQ(r["echo"], ok(Json::parse(R"({"b":[1,"two",null],"a":{"$x":true},"s":"é—\"</script>"})")));
  EXPECT_EQ(r["noArgs"], ok(Json::object()));
  EXPECT_EQ(r["fail"], err("bad thing"));
  EXPECT_EQ(r["missing"], err("Command missing not found"));
  EXPECT_EQ(r["denied"], err("Command denied not allowed by ACL"));
  EXPECT_EQ(r["twice"], ok(1));
  EXPECT_EQ(r["unanswered"], err("command unanswered was dropped without a reply"));
  EXPECT_EQ(r["bytes"], ok(Json::array({0, 1, 255})));
  EXPECT_EQ(r["buffer"], ok(Json::array({7, 8, 9})));
  EXPECT_EQ(r["version"], ok("9.9.9"));
  EXPECT_EQ(r["shellVersion"], ok(std::string(shell::shell_version())));
  EXPECT_EQ(r["exitBad"], err("invalid args `code` for command `exit`: invalid type: string \"x\", expected i32"));
  EXPECT_EQ(r["throws"], err("command throws failed: the body threw"));
  EXPECT_EQ(r["afterThrow"], ok(Json{{"still", "working"}}));
  ASSERT_TRUE(r["badChannel"].contains("err"));
  EXPECT_NE(r["badChannel"]["err"].get<std::string>().find(R"({"$channel":-1})"), std::string::npos);

  ASSERT_TRUE(r["cyclic"].contains("err") && r["cyclic"]["err"].is_string()) << r["cyclic"];
  ASSERT_TRUE(r["bigint"].contains("err") && r["bigint"]["err"].is_string()) << r["bigint"];
  EXPECT_EQ(r["spyCalls"], 0);
  EXPECT_EQ(r["shellIntact"], "function");
  EXPECT_EQ(r["pageWorldHandler"], "undefined");
}

TEST(Bridge, ChannelMessagesFromAnotherThreadArriveInOrder) {
  Harness h;
  const auto r = run_scenario(h, "channel");
  EXPECT_EQ(r["count"], 2000);
  EXPECT_EQ(r["inOrder"], true);
  EXPECT_EQ(r["handle"], true);
}

// Guards against WebKitGTK keeping every delivered batch: 64 MB of messages must not stay
// on the heap once the page has them.
// Guards against a reply overtaking channel messages sent before it: a page that stops a
// capture and then saves its recording would lose or double-count the last frame.
TEST(Bridge, MessagesSentBeforeAReplyArriveBeforeIt) {
  Harness h;
  const auto r = run_scenario(h, "ordering");
  ASSERT_EQ(r["rounds"].size(), 20u);
  for (const auto& got : r["rounds"]) EXPECT_EQ(got, 50);
}

TEST(Bridge, DeliveredChannelMessagesAreFreed) {
  const auto heap_in_use = [] {
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;  // large blocks are mapped on their own
  };
  const auto before = heap_in_use();
  {
    Harness h;
    const auto r = run_scenario(h, "bulk");
    EXPECT_EQ(r["count"], 1000);
    EXPECT_EQ(r["bytes"], 1000 * 65536);
  }
  EXPECT_LT(heap_in_use() - before, std::size_t(24) << 20);
}

TEST(Bridge, ChannelOfAPageThatNavigatedAwayIsClosed) {
  Harness h;
  const auto r = run_scenario(h, "navigate");
  EXPECT_EQ(r["url"], "app://localhost/other.html");
  EXPECT_EQ(r["sent"], false);
}

// Guards against work that outlives its page landing in the next one: a job a page started
// finishes on another thread after the page navigated, and hands its result back through the
// page's Resources::Ref. The next page of the same window (the same table) must not receive it.
TEST(Bridge, AJobFinishingAfterItsPageLeftLeavesNothingInTheNext) {
  struct Token final : shell::Resource {
    std::string_view kind() const override { return "token"; }
  };
  struct Job {
    std::optional<shell::Resources::Ref> ref;
    std::optional<shell::Invoke> call;
  };
  auto job = std::make_shared<Job>();
  Harness h;
  h.extra_commands.push_back(shell::command("job_start", [job](shell::Resources& page, shell::Invoke call) {
    job->ref = page.ref();
    job->call.emplace(std::move(call));
  }));
  h.extra_commands.push_back(shell::command("job_finish", [job](shell::App& app, shell::Resources& page, shell::Invoke call) {
    if (!job->ref) return call.reject(Json("no job was started"));
    std::thread([&] {
      job->ref->post([old = std::make_shared<shell::Invoke>(std::move(*job->call))](shell::Resources& table) {
        table.add(std::make_shared<Token>());
        old->resolve(Json("the old page's result"));
      });
    }).join();
    // Posted after the job's result, so it runs once that has run or been dropped.
    app.post([&page, call = std::make_shared<shell::Invoke>(std::move(call))] {
      call->resolve(Json(page.all<Token>().size()));
    });
  }));
  const auto r = run_scenario(h, "lateJob");
  EXPECT_EQ(r["url"], "app://localhost/job_after.html");
  EXPECT_EQ(r["held"], 0) << "the old page's job put a handle in the next page's table";
}

// Guards against page script reaching the bridge's traffic: listeners that capture first and stop
// propagation, replaced built-ins, forged ports, calls and replies, and a redefined window.shell.
TEST(Bridge, PageScriptCannotWatchForgeOrAnswerCalls) {
  Harness h;
  const auto r = run_scenario(h, "hostile");
  EXPECT_EQ(r["echoed"], true);
  EXPECT_GT(r["forgedSeen"].get<int>(), 100) << "the page's listeners heard its own forged events";
  EXPECT_EQ(r["bridgeSeen"], Json::array()) << "but never the bridge's";
  EXPECT_EQ(r["leaks"], Json::array());
  EXPECT_EQ(r["redefined"], false);
  EXPECT_EQ(r["deleted"], false);
  EXPECT_EQ(r["spyCalls"], 0);
  EXPECT_EQ(r["url"], "/index.html/moved");
}

TEST(Bridge, CrossOriginFrameCannotInvoke) {
  Harness h;
  const auto r = run_scenario(h, "iframe");
  EXPECT_EQ(r["shell"], "undefined");
  EXPECT_EQ(r["handler"], "undefined");
  EXPECT_EQ(r["parentShell"], "blocked");
  EXPECT_EQ(r["spyCalls"], 0);
}

}  // namespace
}  // namespace shell_test
