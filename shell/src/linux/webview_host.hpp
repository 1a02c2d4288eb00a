#pragma once
// One window with one webview: the bridge's two scripts, the message handler with replies,
// the committed page and its origin (who is calling), the calls still waiting for a reply, and
// the answers to the page's media and device requests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../platform/native.hpp"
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
  // Channel messages sent before a reply reach the page before it.
  std::shared_ptr<ChannelQueue> channels;

  void answer(std::uint64_t id, bool ok, const Json& value);
  void reject_all(const Json& error);
};

class WebViewHost final : public platform::Window {
 public:
  WebViewHost(const WindowSettings& settings, const Context& context, WebKitWebContext* web_context,
              std::uint64_t webview_id, platform::WindowEvents events);
  ~WebViewHost() override;
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  void load(const std::string& uri) override;
  void present() override;
  void clear_browsing_data(std::function<void(Result<void>)> done) override;
  std::uint64_t webview_id() const override { return webview_id_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  CallSite caller() const { return {settings_.label, committed_uri_, local_}; }

  WindowSettings settings_;
  std::optional<std::string> dev_server_url_;
  grants::Table grants_;
  std::string microphone_follows_;
  std::uint64_t webview_id_;
  platform::WindowEvents events_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  GObjectPtr<WebKitWebView> view_;  // also referenced by the window while it exists
  std::string committed_uri_;
  std::string committed_origin_;  // as the engine serialises it; empty before the first commit
  bool local_ = false;            // the committed page is the application's own
  std::shared_ptr<PendingCalls> pending_ = std::make_shared<PendingCalls>();
  std::shared_ptr<ChannelQueue> channels_;
};

}  // namespace shell::native
