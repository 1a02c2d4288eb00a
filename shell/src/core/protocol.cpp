#include "protocol.hpp"

#include <glib.h>

namespace shell {

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Result<Request> parse_request(std::string_view text) {
  auto msg = Json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return std::unexpected(std::string("malformed bridge message"));
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return std::unexpected(std::string("bridge message without a command"));
  Request req{cmd->get<std::string>(), Json(nullptr)};
  if (auto bytes = msg.find("bytes"); bytes != msg.end()) {
    if (!bytes->is_string()) return std::unexpected(std::string("bridge message with malformed bytes"));
    const auto& b64 = bytes->get_ref<const std::string&>();
    gsize len = 0;
    // g_base64_decode takes a NUL-terminated string; the std::string provides one.
    guchar* raw = g_base64_decode(b64.c_str(), &len);
    req.body = Bytes(raw, raw + len);
    g_free(raw);
  } else if (auto args = msg.find("args"); args != msg.end()) {
    req.body = std::move(*args);
  }
  return req;
}

std::string encode_reply(bool ok, const Json& value) { return (ok ? "1" : "0") + dump_json(value); }

std::string encode_channel_batch(const std::vector<std::pair<std::uint64_t, std::string>>& messages) {
  Json batch = Json::array();
  for (const auto& [id, text] : messages) batch.push_back(Json::array({id, text}));
  return dump_json(batch);
}

}  // namespace shell
