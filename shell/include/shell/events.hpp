#pragma once
// Events: named JSON payloads sent to whoever listens for that name. Pages listen through
// "plugin:event|listen" with a channel; native code (the shell and the application) through
// App::listen. Either side may emit, to every listener or to the pages of one window.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/ipc.hpp"
#include "shell/values.hpp"

namespace shell {

struct Event {
  std::string name;
  Json payload;
  std::string target;  // the label of the window it was sent to; empty when sent to all
};

using EventHandler = std::function<void(const Event&)>;
using ListenerId = std::uint64_t;

// Which listeners a page joins: the events pages and native code emit, or the application
// events the shell emits (below).
enum class EventSource { emitted, application };

// An event name is not empty and holds only letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);
// The error for a name that is not valid.
std::string invalid_event_name(std::string_view name);

// What a page's listener channel receives for each event: {event, id, payload}.
struct PageEvent;
template <>
struct Value<PageEvent> {
  static Json type() { return {{"name", "PageEvent"}, {"ts", "{ event: string; id: number; payload: unknown }"}}; }
};

// The application events the shell emits to listeners registered with
// "plugin:app|register_listener".
// A later launch of the application asked this running instance to come forward.
inline constexpr std::string_view kSecondInstanceEvent = "second-instance";

}  // namespace shell
