#pragma once
// Channel messages on their way from any thread to one page. Senders append under a lock and,
// when the queue was empty, schedule one drain on the main thread, which hands the whole batch
// to the page in a single delivery. A navigation closes the page's generation: later sends for
// it return false, and messages still queued for it are dropped. Each message also names the
// document whose call opened its channel, so the page's bridge can drop a batch that reaches a
// later document before the shell has heard of the navigation.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/post.hpp"

namespace shell {

class ChannelQueue : public std::enable_shared_from_this<ChannelQueue> {
 public:
  // Main thread: hands one encoded batch to the page, for the document named.
  using Deliver = std::function<void(const std::string& document, const std::string& batch)>;
  ChannelQueue(Deliver deliver, PostToMain post) : deliver_(std::move(deliver)), post_(std::move(post)) {}

  // Any thread.
  bool post(std::uint64_t generation, const std::string& document, std::uint64_t channel_id, std::string json_text);
  // Any thread: whether that generation's page is still the one shown.
  bool open(std::uint64_t generation) const;
  // Main thread: a new page committed; returns its generation.
  std::uint64_t next_generation();
  // Main thread: the page's window is going away; nothing is delivered after this.
  void close();
  // A transport for Invoke bound to the current page and the document that made the call.
  std::shared_ptr<Channel::Transport> transport(std::string document);
  // Main thread: hands everything queued so far to the page now, ahead of what follows.
  void flush() { drain(); }

 private:
  void drain();

  mutable std::mutex mutex_;
  Deliver deliver_;  // called on the main thread only; empty once closed
  const PostToMain post_;
  std::uint64_t generation_ = 0;
  bool scheduled_ = false;
  struct Message {
    std::string document;
    std::uint64_t channel_id;
    std::string json_text;
  };
  std::vector<Message> queue_;
};

}  // namespace shell
