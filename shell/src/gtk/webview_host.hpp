#pragma once
// One window with one webview: the bridge's two scripts, the message handler with replies,
// the committed page URL and the calls still waiting for a reply.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/context.hpp"
#include "shell/ipc.hpp"
#include "channel_queue.hpp"
#include "gobject.hpp"

namespace shell::native {

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// Replies still owed to the current page, keyed by call number. Shared with each Invoke's
// reply function by weak reference, so a late reply after the window is gone is dropped.
struct PendingCalls {
  struct Entry {
    ReplyPtr reply;
    GObjectPtr<JSCContext> context;
  };
  std::unordered_map<std::uint64_t, Entry> entries;
  std::uint64_t next = 1;

  void answer(std::uint64_t id, bool ok, const Json& value);
  void reject_all(const Json& error);
};

class WebViewHost {
 public:
  // Called for each page call with the call and where it came from.
  using Dispatch = std::function<void(Invoke&, const CallSite&)>;
  using Closed = std::function<void(WebViewHost&)>;

  WebViewHost(const WindowSettings& settings, const Context& context, WebKitWebContext* web_context, Dispatch dispatch,
              Closed closed);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  const std::string& label() const { return settings_.label; }
  WebKitWebView* view() const { return view_.get(); }
  void load(const std::string& uri);
  void present();

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  WindowSettings settings_;
  std::optional<std::string> dev_server_url_;
  Dispatch dispatch_;
  Closed closed_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  GObjectPtr<WebKitWebView> view_;  // also referenced by the window while it exists
  std::string committed_uri_;
  std::shared_ptr<PendingCalls> pending_ = std::make_shared<PendingCalls>();
  std::shared_ptr<ChannelQueue> channels_;
};

}  // namespace shell::native
