/*
 * Serves the page a set of commands whose lambdas record what they see in the Harness's own
 * fields, then blocks in the shell's loop until something makes the app exit. The result is the
 * exit code: 0 from "report", 124 when the timer fires first, or the code a page or test gives.
 * Timer, sender threads and a deferred call are settled after the loop, before the result is
 * returned.
 */
#include "harness.hpp"

#include <glib.h>

#include <stdexcept>

#include "testing/calls.hpp"

namespace shell_test {

using shell::Invoke;
using shell::Json;

namespace {

// A body that holds no Json yields a shared null, so "echo" and "report" never throw
// bad_variant_access. Otherwise the reference points into the call and is good only while the call
// lives.
const Json& args_of(const Invoke& call) {
  static const Json null_value;
  return std::holds_alternative<Json>(call.body()) ? std::get<Json>(call.body()) : null_value;
}

}  // namespace

// The commands capture this, so the Harness must stay in place until the run is over. Recorded
// fields are not reset first: spy_calls and echo_arrivals of a second run add to those of the
// first.
shell::Result<int> Harness::run() {
  using shell::command;
  shell::CommandTable commands{
      command("scenario", [this] { return Json(scenario); }),
      command("report",
                             [this](shell::App& app, Invoke c) {
                               report = args_of(c);
                               c.resolve(Json(nullptr));
                               app.exit(0);
                             }),
      command("echo",
                      [this](Invoke c) {
                        echo_arrivals.push_back(std::chrono::steady_clock::now());
                        c.resolve(args_of(c));
                      }),
      command("fail", []() -> shell::Result<void> { return std::unexpected("bad thing"); }),
      command("twice",
                      [](Invoke c) {
                        c.resolve(Json(1));
                        c.resolve(Json(2));
                        c.reject(Json("late"));
                      }),
      command("unanswered", [](Invoke) {}),  // takes the call but never replies: the shell still must
      command("throws", []() -> Json { throw std::runtime_error("the body threw"); }),
      command("bytes",
                      [](Invoke c) {
                        if (auto* b = std::get_if<shell::Bytes>(&c.body())) c.resolve(Json(*b));
                        else c.reject(Json("expected bytes"));
                      }),
      command("spy", [this] { ++spy_calls; }),
      command("spy_count", [this] { return Json(spy_calls); }),
      command<"onData", "count", "pad">("stream",
                                        [this](shell::Channel ch, std::optional<std::uint64_t> count,
                                               std::optional<std::uint64_t> pad) {
                                          // The thread owns the channel, so sending goes on after
                                          // the command has returned. A count of 3 without pad
                                          // sends 0, 1, 2; with pad 2 it sends the JSON strings
                                          // "aa", "bb", "cc", and the letters start over after 26
                                          // messages.
                                          senders.emplace_back([ch = std::move(ch), count = count.value_or(0),
                                                                pad = pad.value_or(0)] {
                                            for (std::uint64_t i = 0; i < count; ++i)
                                              ch.send(pad ? Json(std::string(pad, char('a' + i % 26))).dump()
                                                          : std::to_string(i));
                                          });
                                        }),
      // Sends from another thread, then replies once every send has returned.
      command<"onData", "count">("burst",
                                 [](shell::Channel ch, std::uint64_t count) {
                                   // Capturing by reference works only because the thread is
                                   // joined in the same statement, while ch and count still exist.
                                   std::thread([&] {
                                     for (std::uint64_t i = 0; i < count; ++i) ch.send(std::to_string(i));
                                   }).join();
                                 }),
      command<"ch">("hold", [this](shell::Channel ch) { held = std::move(ch); }),
      command("defer", [this](Invoke c) { deferred.emplace(std::move(c)); }),
      command("send_held",
              [this] {
                // With no channel held, sent turns false without a send, so true always means that
                // send itself returned true.
                bool sent = true;
                std::thread([&] { sent = held && held->send("\"late\""); }).join();
                if (deferred) deferred->resolve(Json("too late"));  // its page is gone: must be harmless
                return Json(sent);
              }),
  };
  // Must come before the loop that collects the granted names, or the extra commands would be
  // served but not granted.
  for (auto& extra : extra_commands) commands.push_back(std::move(extra));
  extra_commands.clear();

  // Every command the harness serves, and "missing", which nobody serves, may be called by the
  // local page in the window "main"; "denied" and everything else by nobody.
  std::vector<std::string> granted{"missing", "plugin:app|version", "plugin:app|shell_version", "plugin:process|exit",
                                   "plugin:webview|internal_toggle_devtools"};
  for (const auto& c : commands) granted.push_back(c.name());
  const testing_support::TestGrants grants(std::move(granted));  // outlives the run, which reads it

  shell::Context context;
  context.name = "Shell Test";
  context.identifier = identifier;
  context.version = version;
  context.windows.push_back(shell::WindowSettings{.label = "main", .title = "Shell Test", .start_page = start_page});
  // Both calls of pages() must give spans over the same array, since the range runs from one to
  // the other.
  context.assets.assign(pages().begin(), pages().end());
  context.devtools = devtools;
  context.grants = grants.table();

  // Lives on this stack frame while GLib holds its address. A nonzero id means the source is still
  // pending.
  struct Timer {
    shell::App* app = nullptr;
    guint id = 0;
  } timer;
  auto result =
      shell::Builder()
          .plugin(shell::process_plugin())
          .commands(std::move(commands))
          .setup([&](shell::App& app) -> shell::Result<void> {
            // A page that never reports ends the run instead of hanging the test.
            timer.app = &app;
            timer.id = g_timeout_add_seconds(
                timeout_seconds,
                [](gpointer data) {
                  auto* t = static_cast<Timer*>(data);
                  // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten here to
                  // keep the cleanup after the loop from removing it again.
                  t->id = 0;
                  t->app->exit(124);
                  return G_SOURCE_REMOVE;
                },
                &timer);
            return setup ? setup(app) : shell::Result<void>{};
          })
          .run(std::move(context));
  if (timer.id) g_source_remove(timer.id);
  // Waits without a limit, so a sender has to end by itself: "stream" runs out of its count, and a
  // test's own loop has to stop when send returns false.
  for (auto& t : senders) t.join();
  senders.clear();
  deferred.reset();
  return result;
}

}  // namespace shell_test
