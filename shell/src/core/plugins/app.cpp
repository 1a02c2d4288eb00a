// The "app" plug-in: what the application is, and the application events a page may hear.
#include <algorithm>
#include <array>

#include "shell/app.hpp"

namespace shell {

namespace {

// The application events the shell emits (shell/events.hpp).
constexpr std::array kAppEvents{kSecondInstanceEvent};

Result<void> check_app_event(const std::string& event) {
  if (std::ranges::find(kAppEvents, event) != kAppEvents.end()) return {};
  std::string known;
  for (auto e : kAppEvents) known += (known.empty() ? "" : ", ") + std::string(e);
  return std::unexpected("unknown application event \"" + event + "\"; known: " + known);
}

}  // namespace

std::string_view shell_version() { return "0.1.0"; }

Plugin app_plugin() {
  return Plugin{
      "app",
      {
          command("version", [](App& app) { return app.context().version; }),
          command("name", [](App& app) { return app.context().name; }),
          command("identifier", [](App& app) { return app.context().identifier; }),
          command("bundle_type",
                  [](App& app) -> std::optional<std::string> {
                    if (!app.installation().bundle) return std::nullopt;
                    return app.installation().kind;
                  }),
          command("shell_version", [] { return std::string(shell_version()); }),
          // The shell can open any number of windows; the configuration decides how many do.
          command("supports_multiple_windows", [] { return true; }),
          // The page hears the application events of kAppEvents on its channel, as event
          // listeners hear theirs, until remove_listener or until it navigates.
          command<"event", "handler">(
              "register_listener",
              [](App& app, Caller caller, std::string event, Sender<PageEvent> handler) -> Result<std::uint64_t> {
                if (auto ok = check_app_event(event); !ok) return std::unexpected(ok.error());
                return app.listen_page(EventSource::application, caller, std::move(event), std::move(handler));
              }),
          command<"event", "channelId">(
              "remove_listener",
              [](App& app, Caller caller, std::string event, std::uint64_t id) -> Result<void> {
                if (auto ok = check_app_event(event); !ok) return ok;
                app.unlisten_page(EventSource::application, caller, event, id);
                return {};
              }),
      },
      nullptr};
}

}  // namespace shell
