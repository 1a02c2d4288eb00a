#pragma once
// Channel messages on their way from any thread to one webview. Senders append under a lock
// and, when the queue was empty, schedule one drain on the main thread, which hands the whole
// batch to the page in a single script call. A navigation closes the page's generation:
// later sends for it return false, and messages still queued for it are dropped.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/ipc.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace shell::native {

class ChannelQueue : public std::enable_shared_from_this<ChannelQueue> {
 public:
  explicit ChannelQueue(WebKitWebView* view) : view_(view) {}

  // Any thread.
  bool post(std::uint64_t generation, std::uint64_t channel_id, std::string json_text);
  // Main thread: a new page committed; returns its generation.
  std::uint64_t next_generation();
  // Main thread: the webview is going away.
  void close();
  // A transport for Invoke bound to the current page.
  std::shared_ptr<Channel::Transport> transport();
  // Main thread: hands everything queued so far to the page now, ahead of what follows.
  void flush() { drain(); }

 private:
  void drain();

  std::mutex mutex_;
  WebKitWebView* view_;  // read on the main thread only; null once closed
  std::uint64_t generation_ = 0;
  bool scheduled_ = false;
  std::vector<std::pair<std::uint64_t, std::string>> queue_;
};

}  // namespace shell::native
