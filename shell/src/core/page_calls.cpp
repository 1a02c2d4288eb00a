#include "page_calls.hpp"

#include <algorithm>

#include "guard.hpp"
#include "navigation.hpp"
#include "page_origin.hpp"
#include "protocol.hpp"

namespace shell {

// Replies still owed to the current page, keyed by call number. Shared with each Invoke's
// reply function by weak reference, so a late reply after the window is gone is dropped.
struct PageCalls::Pending {
  std::unordered_map<std::uint64_t, std::unique_ptr<platform::Reply>> entries;
  std::uint64_t next = 1;
  // Channel messages sent before a reply reach the page before it.
  std::shared_ptr<ChannelQueue> channels;

  void answer(std::uint64_t id, bool ok, const Json& value) {
    auto it = entries.find(id);
    if (it == entries.end()) return;
    auto reply = std::move(it->second);
    entries.erase(it);
    channels->flush();
    reply->send(encode_reply(ok, value));
  }

  void reject_all(const Json& error) {
    auto old = std::move(entries);
    entries.clear();
    const auto text = encode_reply(false, error);
    for (auto& [id, reply] : old) reply->send(text);
  }
};

std::optional<Stamped> split_stamp(std::string_view text) {
  const auto first = text.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return Stamped{text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
}

PageCalls::PageCalls(std::string label, const Context& context, PostToMain poster, Dispatch dispatch)
    : label_(std::move(label)),
      grants_(context.grants),
      microphone_follows_(context.microphone_follows),
      dev_server_url_(context.dev_server_url),
      poster_(std::move(poster)),
      dispatch_(std::move(dispatch)),
      pending_(std::make_shared<Pending>()),
      resources_(poster_) {
  channels_ = std::make_shared<ChannelQueue>(
      [this](const std::string& document, const std::string& batch) {
        if (window_) window_->deliver_channels(document, batch);
      },
      [poster = poster_](std::function<void()> fn) {
        poster([fn = std::move(fn)] { run_guarded("a channel delivery", fn); });
      });
  pending_->channels = channels_;
}

PageCalls::~PageCalls() {
  resources_.clear();
  channels_->close();
  pending_->entries.clear();
}

platform::WindowEvents PageCalls::events(std::function<void()> closed) {
  platform::WindowEvents events;
  events.call = [this](std::string_view stamped, std::unique_ptr<platform::Reply> reply) {
    run_guarded("a page call", [&] { receive(stamped, std::move(reply)); });
  };
  events.committed = [this](std::string_view url) {
    run_guarded("a page commit", [&] { committed(url); });
  };
  events.permission = [this](grants::MediaRequest kind) {
    bool allow = false;
    run_guarded("a permission request", [&] { allow = allows_media(kind); });
    return allow;
  };
  events.dropped = [this](std::vector<std::string> links) {
    run_guarded("a drop", [&] { dropped(std::move(links)); });
  };
  events.navigate = [this](const NavigationRequest& request) {
    auto verdict = NavigationVerdict::refuse;  // a rule that failed lets nothing through
    run_guarded("a navigation", [&] { verdict = navigate(request); });
    return verdict;
  };
  events.may_load_assets = [this] {
    bool allow = false;
    run_guarded("an asset request", [&] { allow = may_load_assets(); });
    return allow;
  };
  events.closed = [this, closed = std::move(closed)] {
    run_guarded("a window's closing", [&] {
      window_closed();
      if (closed) closed();  // may hand the window to its owner's closed list
    });
  };
  return events;
}

void PageCalls::attach(platform::Window& window) {
  window_ = &window;
  webview_id_ = window.webview_id();
}

void PageCalls::committed(std::string_view url) {
  committed_url_ = url;
  shell_loading_ = false;
  committed_origin_ = origin_of(url).value_or("");
  local_ = is_local_origin(committed_origin_, dev_server_url_);
  channels_->next_generation();
  pending_->reject_all(Json("page navigated"));
  // What the page held goes with it: its tray icons leave the tray, its menus the window.
  resources_.clear();
}

bool PageCalls::allows_media(grants::MediaRequest kind) const {
  return grants::allows_media(grants_, microphone_follows_, kind, caller());
}

void PageCalls::dropped(std::vector<std::string> links) { dropped_ = std::move(links); }

NavigationVerdict PageCalls::navigate(NavigationRequest request) {
  if (request.kind == NavigationKind::same_window && !dropped_.empty()) {
    // The engine loads a dropped link in the window; its decision is the first one after the
    // drop, recognised by its URL (the engine may add a slash). Any other clears the drop.
    const std::string url(request.url);
    const bool dropped = !request.redirect && std::ranges::any_of(dropped_, [&](const std::string& link) {
      return url == link || url == link + "/";
    });
    dropped_.clear();
    if (dropped) request = {NavigationKind::dropped, request.url, false, true};
  }
  return judge_navigation(grants_, dev_server_url_, caller(), shell_loading_, request);
}

bool PageCalls::may_load_assets() const { return may_reach_local_pages(grants_, caller(), shell_loading_); }

void PageCalls::window_closed() {
  window_ = nullptr;
  channels_->close();
  pending_->reject_all(Json("window closed"));
  resources_.clear();
}

void PageCalls::receive(std::string_view text, std::unique_ptr<platform::Reply> reply) {
  auto& pending = *pending_;
  const auto id = pending.next++;
  pending.entries.emplace(id, std::move(reply));

  const auto stamped = split_stamp(text);
  if (!stamped) {
    pending.answer(id, false, Json("malformed bridge message"));
    return;
  }
  // The document that made the call is not the one committed: the call was sent by a page the
  // window has left, or is leaving, and must not be judged by its successor's URL.
  if (committed_origin_.empty() || stamped->origin != committed_origin_) {
    pending.answer(id, false, Json("page navigated"));
    return;
  }
  auto request = parse_request(stamped->request);
  if (!request) {
    pending.answer(id, false, Json(request.error()));
    return;
  }

  auto reply_fn = [weak = std::weak_ptr<Pending>(pending_), id, main_thread = main_thread_, poster = poster_](
                      bool ok, const Json& v) {
    if (std::this_thread::get_id() == main_thread) {
      if (auto calls = weak.lock()) calls->answer(id, ok, v);
      return;
    }
    poster([weak, id, ok, v] {
      run_guarded("a reply", [&] {
        if (auto calls = weak.lock()) calls->answer(id, ok, v);
      });
    });
  };
  Invoke call(std::move(request->command), std::move(request->body), channels_->transport(std::string(stamped->document)),
              std::move(reply_fn));
  if (dispatch_) dispatch_(call, caller(), resources_);
}

}  // namespace shell
