#include "channel_queue.hpp"

#include <webkit2/webkit2.h>

#include "../core/protocol.hpp"
#include "gobject.hpp"
#include "main_thread.hpp"

namespace shell::native {

namespace {

// WebKit keeps each call's state (and so the message text) until the call is finished;
// without a callback nothing finishes it and every message would leak.
void finish_call(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
}

class PageTransport final : public Channel::Transport {
 public:
  PageTransport(std::shared_ptr<ChannelQueue> queue, std::uint64_t generation)
      : queue_(std::move(queue)), generation_(generation) {}
  bool post(std::uint64_t channel_id, std::string json_text) override {
    return queue_->post(generation_, channel_id, std::move(json_text));
  }

 private:
  std::shared_ptr<ChannelQueue> queue_;
  std::uint64_t generation_;
};

}  // namespace

bool ChannelQueue::post(std::uint64_t generation, std::uint64_t channel_id, std::string json_text) {
  std::lock_guard lock(mutex_);
  if (!view_ || generation != generation_) return false;
  queue_.emplace_back(channel_id, std::move(json_text));
  if (!scheduled_) {
    scheduled_ = true;
    post_to_main([self = shared_from_this()] { self->drain(); });
  }
  return true;
}

std::uint64_t ChannelQueue::next_generation() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  return ++generation_;
}

void ChannelQueue::close() {
  std::lock_guard lock(mutex_);
  view_ = nullptr;
  queue_.clear();
}

std::shared_ptr<Channel::Transport> ChannelQueue::transport() {
  std::lock_guard lock(mutex_);
  return std::make_shared<PageTransport>(shared_from_this(), generation_);
}

void ChannelQueue::drain() {
  std::vector<std::pair<std::uint64_t, std::string>> batch;
  WebKitWebView* view;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    batch.swap(queue_);
    view = view_;
  }
  if (!view || batch.empty()) return;
  const auto text = encode_channel_batch(batch);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "b", g_variant_new_string(text.c_str()));
  // WebKitGTK 2.50 never releases a floating arguments variant it is handed, so each batch
  // would leak; holding our own reference and dropping it after the call frees it.
  const GVariantPtr arguments(g_variant_ref_sink(g_variant_builder_end(&args)));
  static constexpr char kBody[] = "window.shell._deliver(b)";
  webkit_web_view_call_async_javascript_function(view, kBody, -1, arguments.get(), nullptr, nullptr, nullptr,
                                                 finish_call, nullptr);
}

}  // namespace shell::native
