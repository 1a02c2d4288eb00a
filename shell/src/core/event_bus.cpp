/*
 * Keeps page and native listeners in one list under a mutex and delivers emitted events to them.
 * Page listeners are sent their message through their channel while emit holds the lock; native
 * handlers are copied out and posted to the main thread afterwards.
 */
#include "event_bus.hpp"

#include <algorithm>
#include <memory>

namespace shell {

bool valid_event_name(std::string_view name) {
  // all_of is true for an empty range, so the empty name needs its own test.
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string invalid_event_name(std::string_view name) {
  return "invalid event name \"" + std::string(name) +
         "\": use letters, digits, '-', '/', ':' and '_', at least one character";
}

ListenerId EventBus::listen_page(std::string event, std::string window_label, std::uint64_t webview_id,
                                 Channel channel) {
  std::lock_guard lock(mutex_);
  // Listeners of pages that have gone would otherwise wait for an event of their name.
  std::erase_if(listeners_, [](const Listener& l) { return l.channel && !l.channel->open(); });
  // Page and native listeners draw from one counter, so an id is not shared between the two kinds.
  const auto id = next_++;
  listeners_.push_back({id, std::move(event), std::move(window_label), webview_id, std::move(channel), nullptr});
  return id;
}

ListenerId EventBus::listen_native(std::string event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_++;
  listeners_.push_back({id, std::move(event), {}, 0, std::nullopt, std::move(handler)});
  return id;
}

bool EventBus::unlisten(ListenerId id, std::string_view event, std::uint64_t owner) {
  std::lock_guard lock(mutex_);
  // Id, name and owner must all match, so a page cannot remove another webview's listener by
  // giving its id.
  return std::erase_if(listeners_, [&](const Listener& l) {
           return l.id == id && l.event == event && l.owner == owner;
         }) > 0;
}

void EventBus::emit(Event event) {
  // The posted handlers share this one immutable event, which lives until the last of them has
  // run.
  auto shared = std::make_shared<const Event>(std::move(event));
  std::vector<EventHandler> natives;
  {
    std::lock_guard lock(mutex_);
    // The predicate does the delivery too: returning true erases the listener, which happens when
    // its channel refuses the message.
    std::erase_if(listeners_, [&](const Listener& l) {
      if (l.event != shared->name) return false;
      if (!l.channel) {
        // Being a copy, this handler still runs for this event if it is unlistened before its
        // turn.
        natives.push_back(l.handler);
        return false;
      }
      if (!shared->target.empty() && shared->target != l.window_label) return false;
      const Json message{{"event", shared->name}, {"id", l.id}, {"payload", shared->payload}};
      return !l.channel->send(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    });
  }
  // Native handlers run on the main thread, outside the lock: one may listen or emit again.
  for (auto& handler : natives)
    post_([handler = std::move(handler), shared] { handler(*shared); });
}

}  // namespace shell
