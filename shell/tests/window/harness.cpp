#include "harness.hpp"

#include <glib.h>

#include <functional>
#include <unordered_map>

namespace shell_test {

using shell::Invoke;
using shell::Json;

namespace {

const Json& args_of(const Invoke& call) {
  static const Json null_value;
  return std::holds_alternative<Json>(call.body()) ? std::get<Json>(call.body()) : null_value;
}

}  // namespace

shell::Result<int> Harness::run() {
  using Command = std::function<void(shell::App&, Invoke&)>;
  const std::unordered_map<std::string, Command> commands{
      {"scenario", [this](shell::App&, Invoke& c) { c.resolve(Json(scenario)); }},
      {"report",
       [this](shell::App& app, Invoke& c) {
         report = args_of(c);
         c.resolve(Json(nullptr));
         app.exit(0);
       }},
      {"echo",
       [this](shell::App&, Invoke& c) {
         echo_arrivals.push_back(std::chrono::steady_clock::now());
         c.resolve(args_of(c));
       }},
      {"fail", [](shell::App&, Invoke& c) { c.reject(Json("bad thing")); }},
      {"twice",
       [](shell::App&, Invoke& c) {
         c.resolve(Json(1));
         c.resolve(Json(2));
         c.reject(Json("late"));
       }},
      {"unanswered", [](shell::App&, Invoke&) {}},  // handled, but no reply: the shell must still answer
      {"bytes",
       [](shell::App&, Invoke& c) {
         if (auto* b = std::get_if<shell::Bytes>(&c.body())) c.resolve(Json(*b));
         else c.reject(Json("expected bytes"));
       }},
      {"spy",
       [this](shell::App&, Invoke& c) {
         ++spy_calls;
         c.resolve(Json(nullptr));
       }},
      {"spy_count", [this](shell::App&, Invoke& c) { c.resolve(Json(spy_calls)); }},
      {"stream",
       [this](shell::App&, Invoke& c) {
         auto ch = c.channel(args_of(c).value("onData", Json()));
         if (!ch) return c.reject(Json(ch.error()));
         const int count = args_of(c).value("count", 0);
         const std::size_t pad = args_of(c).value("pad", 0);
         senders.emplace_back([ch = std::move(*ch), count, pad] {
           for (int i = 0; i < count; ++i)
             ch.send(pad ? Json(std::string(pad, char('a' + i % 26))).dump() : std::to_string(i));
         });
         c.resolve(Json(nullptr));
       }},
      {"hold",
       [this](shell::App&, Invoke& c) {
         auto ch = c.channel(args_of(c).value("ch", Json()));
         if (!ch) return c.reject(Json(ch.error()));
         held = std::move(*ch);
         c.resolve(Json(nullptr));
       }},
      {"defer", [this](shell::App&, Invoke& c) { deferred.emplace(std::move(c)); }},
      {"send_held",
       [this](shell::App&, Invoke& c) {
         bool sent = true;
         std::thread([&] { sent = held && held->send("\"late\""); }).join();
         if (deferred) deferred->resolve(Json("too late"));  // its page is gone: must be harmless
         c.resolve(Json(sent));
       }},
  };

  shell::Context context;
  context.name = "Shell Test";
  context.identifier = identifier;
  context.version = version;
  context.windows.push_back(shell::WindowSettings{.label = "main", .title = "Shell Test", .start_page = start_page});
  context.assets.assign(pages().begin(), pages().end());
  context.access = [this](const shell::CallSite& site) {
    sites.push_back({std::string(site.command), std::string(site.window_label), std::string(site.url), site.local});
    return site.command != "denied" && site.local && site.window_label == "main";
  };

  struct Timer {
    shell::App* app = nullptr;
    guint id = 0;
  } timer;
  auto result =
      shell::Builder()
          .plugin(shell::process_plugin())
          .invoke_handler([&commands](shell::App& app, Invoke& call) {
            auto it = commands.find(call.command());
            if (it == commands.end()) return false;
            it->second(app, call);
            return true;
          })
          .setup([&](shell::App& app) -> shell::Result<void> {
            // A page that never reports ends the run instead of hanging the test.
            timer.app = &app;
            timer.id = g_timeout_add_seconds(
                timeout_seconds,
                [](gpointer data) {
                  auto* t = static_cast<Timer*>(data);
                  t->id = 0;
                  t->app->exit(124);
                  return G_SOURCE_REMOVE;
                },
                &timer);
            return setup ? setup(app) : shell::Result<void>{};
          })
          .run(std::move(context));
  if (timer.id) g_source_remove(timer.id);
  for (auto& t : senders) t.join();
  senders.clear();
  deferred.reset();
  return result;
}

}  // namespace shell_test
