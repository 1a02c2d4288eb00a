#pragma once
// The calls of one window's page, taken in the same way on every platform: the committed page
// and its origin (who is calling), the origin stamp on each call compared with it, the request
// parsed, the replies still owed (answered on the main thread, whichever thread replies), the
// channels of the current page, the handles the current page holds (released when it goes), and
// the page's media and device requests judged by the grants, and a drop followed by at most one
// load of its link.
// The platform window only forwards what its engine hands it (platform::WindowEvents).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "../platform/native.hpp"
#include "channel_queue.hpp"
#include "shell/resources.hpp"

namespace shell {

class PageCalls {
 public:
  // Routes one parsed call from the committed page, with who made it (the window's label and
  // webview, the committed page) and that page's handles; the receiver answers it.
  using Dispatch = std::function<void(Invoke&, const Caller&, Resources&)>;

  // Main thread, which it remembers as the thread replies are sent on.
  PageCalls(std::string label, const Context& context, PostToMain poster, Dispatch dispatch);
  // Stops channel delivery and drops the replies still owed, unsent.
  ~PageCalls();
  PageCalls(const PageCalls&) = delete;
  PageCalls& operator=(const PageCalls&) = delete;

  // The events a platform window forwards here, each inside the error boundary; `closed` runs
  // after the page's calls have been answered.
  platform::WindowEvents events(std::function<void()> closed);
  // The window whose page this serves: channel batches go to it until it closes, and its
  // webview is the caller's.
  void attach(platform::Window& window);

  void receive(std::string_view stamped, std::unique_ptr<platform::Reply> reply);
  void committed(std::string_view url);
  bool allows_media(grants::MediaRequest kind) const;
  // A drop on the window: the next navigation the window asks about, if it leads to one of
  // `links`, is that link's load (a dropped request), and only that one.
  void dropped(std::vector<std::string> links);
  NavigationVerdict navigate(NavigationRequest request);
  bool may_load_assets() const;
  // The shell itself is about to load a start page in the window.
  void loading() { shell_loading_ = true; }
  void window_closed();
  // The committed page's handles.
  Resources& resources() { return resources_; }

 private:
  struct Pending;
  Caller caller() const {
    return {.window_label = label_, .webview_id = webview_id_, .url = committed_url_, .local = local_};
  }

  std::string label_;
  grants::Table grants_;
  std::string microphone_follows_;
  std::optional<std::string> dev_server_url_;
  PostToMain poster_;
  Dispatch dispatch_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  platform::Window* window_ = nullptr;
  std::uint64_t webview_id_ = 0;
  std::vector<std::string> dropped_;  // the last drop's links, until the next navigation
  std::string committed_url_;
  std::string committed_origin_;  // empty before the first commit and for opaque origins
  bool local_ = false;            // the committed page is the application's own
  bool shell_loading_ = false;    // the shell loads a start page, and no page has committed since
  std::shared_ptr<ChannelQueue> channels_;
  std::shared_ptr<Pending> pending_;
  Resources resources_;
};

// A call's text split at the stamps: "<origin>\n<document id>\n<request>". Neither an origin nor
// the bridge's document id holds a line break, so the first two end them; nullopt without both.
struct Stamped {
  std::string_view origin;
  std::string_view document;
  std::string_view request;
};
std::optional<Stamped> split_stamp(std::string_view text);

}  // namespace shell
