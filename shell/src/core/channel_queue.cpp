/*
 * Carries channel messages from any thread to the page on the main thread. A PageTransport stamps
 * each message with the generation and document it was made for, ChannelQueue::post queues it if
 * that generation is still current, and a posted drain delivers the queue in order.
 */
#include "channel_queue.hpp"

#include "protocol.hpp"

namespace shell {

namespace {

class PageTransport final : public Channel::Transport {
 public:
  PageTransport(std::shared_ptr<ChannelQueue> queue, std::uint64_t generation, std::string document)
      : queue_(std::move(queue)), generation_(generation), document_(std::move(document)) {}
  bool post(std::uint64_t channel_id, std::string json_text) override {
    return queue_->post(generation_, document_, channel_id, std::move(json_text));
  }

 private:
  std::shared_ptr<ChannelQueue> queue_;
  std::uint64_t generation_;
  std::string document_;
};

}  // namespace

bool ChannelQueue::post(std::uint64_t generation, const std::string& document, std::uint64_t channel_id,
                        std::string json_text) {
  std::lock_guard lock(mutex_);
  // A transport made in generation 3 gets false here once next_generation has returned 4.
  if (!deliver_ || generation != generation_) return false;
  queue_.push_back({document, channel_id, std::move(json_text)});
  if (!scheduled_) {
    scheduled_ = true;
    // The closure owns a reference, so the queue outlives its last outside owner until the drain
    // has run.
    post_([self = shared_from_this()] { self->drain(); });
  }
  return true;
}

std::uint64_t ChannelQueue::next_generation() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  return ++generation_;
}

void ChannelQueue::close() {
  Deliver gone;  // released outside the lock
  std::lock_guard lock(mutex_);
  gone.swap(deliver_);
  queue_.clear();
}

std::shared_ptr<Channel::Transport> ChannelQueue::transport(std::string document) {
  std::lock_guard lock(mutex_);
  return std::make_shared<PageTransport>(shared_from_this(), generation_, std::move(document));
}

void ChannelQueue::drain() {
  std::vector<Message> queued;
  {
    std::lock_guard lock(mutex_);
    // Reset under the same lock as the swap, so a message posted from here on schedules its own
    // drain. Delivery happens after the lock is released, which lets deliver_ post again without
    // deadlock.
    scheduled_ = false;
    queued.swap(queue_);
    if (!deliver_) return;
  }
  // deliver_ changes only on the main thread (close), where this runs too. One batch per run of
  // messages for the same document: in practice one page's document, so one batch.
  std::vector<std::pair<std::uint64_t, std::string>> batch;
  for (std::size_t i = 0; i < queued.size(); ++i) {
    batch.emplace_back(queued[i].channel_id, std::move(queued[i].json_text));
    // Messages for documents A, A, B go out as two batches, and A, B, A as three, since order is
    // kept.
    if (i + 1 == queued.size() || queued[i + 1].document != queued[i].document) {
      deliver_(queued[i].document, encode_channel_batch(batch));
      batch.clear();
    }
  }
}

}  // namespace shell
