/*
 * Holds a page's call and the channels opened from it. Invoke passes its transport to each channel
 * it decodes, and hands its outcome to the reply function at most once.
 */
#include "shell/ipc.hpp"

#include <utility>

namespace shell {

Channel::Channel(std::shared_ptr<Transport> transport, std::uint64_t id) : transport_(std::move(transport)), id_(id) {}

bool Channel::send(std::string json_text) const { return transport_ && transport_->post(id_, std::move(json_text)); }

bool Channel::open() const { return transport_ && transport_->open(); }

Invoke::Invoke(std::string command, InvokeBody body, std::shared_ptr<Channel::Transport> transport, ReplyFn reply)
    : command_(std::move(command)), body_(std::move(body)), transport_(std::move(transport)), reply_(std::move(reply)) {}

Invoke::~Invoke() {
  // A reply function still set here means nobody answered, so the page gets an error instead of
  // waiting forever.
  if (reply_) reject(Json("command " + command_ + " was dropped without a reply"));
}

Result<Channel> Invoke::channel(const Json& value) const {
  const auto expected = std::string("expected a channel handle {\"") + kChannelKey + "\": <unsigned integer>}";
  // The key must be the only member and its number unsigned: 7 is accepted, -7 is not.
  if (!value.is_object() || value.size() != 1 || !value.contains(kChannelKey) ||
      !value[kChannelKey].is_number_unsigned())
    return std::unexpected("invalid channel value " + value.dump() + ", " + expected);
  return Channel(transport_, value[kChannelKey].get<std::uint64_t>());
}

void Invoke::resolve(const Json& value) {
  // Emptying reply_ before the call makes any later resolve or reject, and the destructor, do
  // nothing.
  if (auto reply = std::exchange(reply_, nullptr)) reply(true, value);
}

void Invoke::reject(const Json& error) {
  if (auto reply = std::exchange(reply_, nullptr)) reply(false, error);
}

}  // namespace shell
