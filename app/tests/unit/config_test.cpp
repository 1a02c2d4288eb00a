// The generated configuration: values whose form matters beyond their text.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halvorine/config.hpp"

namespace halvorine::config {
namespace {

std::optional<std::string> base64_decode(std::string_view text) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto value = alphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if ((count += 6) >= 8) out.push_back(static_cast<char>((bits >> (count -= 8)) & 0xff));
  }
  return out;
}

// The updater key: Base64 of a minisign public-key file, a comment line and a line holding
// the Base64 of "Ed", an 8-byte key id and a 32-byte Ed25519 key.
TEST(Config, UpdaterKeyIsAMinisignPublicKey) {
  ASSERT_EQ(updater::pubkey.size(), 152u);
  const auto file = base64_decode(updater::pubkey);
  ASSERT_TRUE(file.has_value());
  const auto newline = file->find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file->starts_with("untrusted comment: "));
  std::string key_line = file->substr(newline + 1);
  ASSERT_TRUE(key_line.ends_with('\n'));
  key_line.pop_back();
  const auto key = base64_decode(key_line);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 2u + 8u + 32u);
  EXPECT_TRUE(key->starts_with("Ed"));
}

}  // namespace
}  // namespace halvorine::config
