#pragma once
// The wire format between the bridge script's isolated world and native code.
//   call:    the calling document's origin and a line break (read off by the webview host),
//            then {"cmd": "<command>", "args": <json>}  or  {"cmd": "<command>", "bytes": "<base64>"}
//   reply:   "1" + JSON text when fulfilled, "0" + JSON text when rejected
//   channel: a batch [[id, "<json text>"], ...] in send order

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/ipc.hpp"

namespace shell {

struct Request {
  std::string command;
  InvokeBody body;
};

Result<Request> parse_request(std::string_view text);
// Standard padded Base64 (as btoa writes it); nullopt for any other text.
std::optional<Bytes> decode_base64(std::string_view text);
std::string encode_reply(bool ok, const Json& value);
std::string encode_channel_batch(const std::vector<std::pair<std::uint64_t, std::string>>& messages);

// JSON text that never throws, also for strings that are not valid UTF-8.
std::string dump_json(const Json& value);

}  // namespace shell
