/*
 * Translates between message text and the values native code works with. A page's message is
 * parsed into a command and a body, and malformed input becomes an error result, not an exception.
 * Replies and channel batches are written through dump_json.
 */
#include "protocol.hpp"

#include <array>
#include <optional>

namespace shell {

namespace {

// Each Base64 character's six bits; 64 marks a byte that is not one.
constexpr auto kSextets = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(64);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
  return t;
}();

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Counts at most two "=" at the end. Any other "=" stays in the data and is refused by the
  // table.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const auto data = text.substr(0, text.size() - padding);
  Bytes out;
  out.reserve(data.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : data) {
    // The cast matters where char is signed: a byte above 127 would otherwise be a negative index.
    const auto sextet = kSextets[static_cast<unsigned char>(c)];
    if (sextet == 64) return std::nullopt;
    bits = (bits << 6) | sextet;
    // Four characters make 24 bits, hence three bytes: "TWFu" gives "Man".
    if (++count == 4) {
      out.push_back(std::uint8_t(bits >> 16));
      out.push_back(std::uint8_t(bits >> 8));
      out.push_back(std::uint8_t(bits));
      bits = 0;
      count = 0;
    }
  }
  // Three left-over characters hold 18 bits, so two bytes; two hold 12 bits, so one: "TQ==" gives
  // "M". One cannot be left over, as the length is a multiple of four with at most two paddings.
  if (count == 3) {
    out.push_back(std::uint8_t(bits >> 10));
    out.push_back(std::uint8_t(bits >> 2));
  } else if (count == 2) {
    out.push_back(std::uint8_t(bits >> 4));
  }
  return out;
}

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Result<Request> parse_request(std::string_view text) {
  auto msg = Json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return std::unexpected(std::string("malformed bridge message"));
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return std::unexpected(std::string("bridge message without a command"));
  Request req{cmd->get<std::string>(), Json(nullptr)};
  // "bytes" wins when "args" is there too; with neither, the body stays null.
  if (auto bytes = msg.find("bytes"); bytes != msg.end()) {
    if (!bytes->is_string()) return std::unexpected(std::string("bridge message with malformed bytes"));
    auto decoded = decode_base64(bytes->get_ref<const std::string&>());
    if (!decoded) return std::unexpected(std::string("bridge message with malformed bytes"));
    req.body = std::move(*decoded);
  } else if (auto args = msg.find("args"); args != msg.end()) {
    req.body = std::move(*args);
  }
  return req;
}

std::string encode_reply(bool ok, const Json& value) { return (ok ? "1" : "0") + dump_json(value); }

std::string encode_channel_batch(const std::vector<std::pair<std::uint64_t, std::string>>& messages) {
  Json batch = Json::array();
  // The text is added as a JSON string, not parsed, so the receiver has to parse it itself.
  for (const auto& [id, text] : messages) batch.push_back(Json::array({id, text}));
  return dump_json(batch);
}

}  // namespace shell
