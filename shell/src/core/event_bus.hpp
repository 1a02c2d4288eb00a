#pragma once
// The listeners of named events and the delivery of each emitted one. A page listener is a
// channel of one page in one window: it hears events sent to everyone and to its window, and
// goes away with its page (dropped by the next emit of its name or the next page listener
// added, whichever comes first). A native
// listener hears every event of its name, on the main thread. Any thread may emit.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/events.hpp"
#include "shell/post.hpp"

namespace shell {

class EventBus {
 public:
  explicit EventBus(PostToMain post) : post_(std::move(post)) {}

  // Each page message is {"event": name, "id": listener id, "payload": payload}.
  ListenerId listen_page(std::string event, std::string window_label, std::uint64_t webview_id, Channel channel);
  ListenerId listen_native(std::string event, EventHandler handler);
  // Removes a listener that `owner` made (a webview id; 0 for native code). False when it
  // has none by that id and name.
  bool unlisten(ListenerId id, std::string_view event, std::uint64_t owner);
  // Delivers to every listener of the name the target reaches.
  void emit(Event event);

 private:
  struct Listener {
    ListenerId id;
    std::string event;
    std::string window_label;  // of a page listener
    std::uint64_t owner;       // the page's webview id; 0 for native code
    std::optional<Channel> channel;
    EventHandler handler;
  };

  PostToMain post_;
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  ListenerId next_ = 1;
};

}  // namespace shell
