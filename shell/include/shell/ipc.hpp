#pragma once
// What a page call looks like to native code: the command, its arguments, the channels it
// passed, and exactly one reply. Free of GTK and WebKit types so command handlers can be
// tested without a window.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

// Member order is kept: pages see objects in the order native code built them.
using Json = nlohmann::ordered_json;

template <class T>
using Result = std::expected<T, std::string>;

// A call's arguments: a JSON value, or raw bytes when the page passed an ArrayBuffer or
// a typed array as the whole argument.
using Bytes = std::vector<std::uint8_t>;
using InvokeBody = std::variant<Json, Bytes>;

// The sending end of a channel a page created. It may be moved to and used on any thread;
// send() never waits for the UI thread; messages reach the page's handler in the order
// sent. send() returns false once the page or its webview is gone.
class Channel {
 public:
  // Carries channel messages to the one webview that made the call.
  class Transport {
   public:
    virtual ~Transport() = default;
    virtual bool post(std::uint64_t channel_id, std::string json_text) = 0;
    // Whether the page is still there to receive; false once send() would be.
    virtual bool open() const { return true; }
  };

  Channel(std::shared_ptr<Transport> transport, std::uint64_t id);
  bool send(std::string json_text) const;
  // False once the page or its webview is gone (then send() fails too).
  bool open() const;
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<Transport> transport_;
  std::uint64_t id_;
};

// How a channel travels inside the JSON arguments: {"$channel": <unsigned id>}.
inline constexpr const char* kChannelKey = "$channel";

// One page call. The reply is sent exactly once: the first resolve() or reject() wins,
// later ones are ignored, and a call dropped without a reply is rejected.
class Invoke {
 public:
  using ReplyFn = std::move_only_function<void(bool ok, const Json& value)>;

  Invoke(std::string command, InvokeBody body, std::shared_ptr<Channel::Transport> transport, ReplyFn reply);
  Invoke(Invoke&&) noexcept = default;
  Invoke& operator=(Invoke&&) noexcept = default;
  ~Invoke();

  const std::string& command() const { return command_; }
  const InvokeBody& body() const { return body_; }

  // Turns an argument value into a channel bound to the calling webview; the error text
  // names the rejected value and the expected form.
  Result<Channel> channel(const Json& value) const;

  void resolve(const Json& value);
  void reject(const Json& error);
  bool replied() const { return !reply_; }

 private:
  std::string command_;
  InvokeBody body_;
  std::shared_ptr<Channel::Transport> transport_;
  ReplyFn reply_;
};

}  // namespace shell
