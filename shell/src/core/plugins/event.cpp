// The "event" plug-in: a page listens for an event name with a channel and gets every payload
// emitted under it, from pages and native code alike; it emits to everyone or to the pages of
// one window. Listeners belong to their page: another page cannot remove them, and they end
// when the page does.
#include "shell/app.hpp"

namespace shell {

namespace {

Result<void> check_name(const std::string& event) {
  if (!valid_event_name(event)) return std::unexpected(invalid_event_name(event));
  return {};
}

}  // namespace

Plugin event_plugin() {
  return Plugin{
      "event",
      {
          command<"event", "handler">(
              "listen",
              [](App& app, Caller caller, std::string event, Sender<PageEvent> handler) -> Result<std::uint64_t> {
                return app.listen_page(EventSource::emitted, caller, std::move(event), std::move(handler));
              }),
          command<"event", "eventId">(
              "unlisten",
              [](App& app, Caller caller, std::string event, std::uint64_t id) -> Result<void> {
                if (auto ok = check_name(event); !ok) return ok;
                app.unlisten_page(EventSource::emitted, caller, event, id);
                return {};
              }),
          command<"event", "payload">(
              "emit", [](App& app, std::string event, std::optional<Json> payload) -> Result<void> {
                return app.emit(event, payload.value_or(nullptr));
              }),
          command<"target", "event", "payload">(
              "emit_to",
              [](App& app, std::string target, std::string event, std::optional<Json> payload) -> Result<void> {
                if (target.empty()) return std::unexpected(std::string("emit_to needs the label of a window"));
                return app.emit_to(target, event, payload.value_or(nullptr));
              }),
      },
      nullptr};
}

}  // namespace shell
