#include "core/protocol.hpp"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Protocol, ParsesCalls) {
  auto json_call = parse_request(R"({"cmd":"probe","args":{"durMs":5,"ch":{"$channel":3}}})");
  ASSERT_TRUE(json_call);
  EXPECT_EQ(json_call->command, "probe");
  EXPECT_EQ(std::get<Json>(json_call->body), Json::parse(R"({"durMs":5,"ch":{"$channel":3}})"));

  auto bytes_call = parse_request(R"({"cmd":"put","bytes":"AAH/"})");
  ASSERT_TRUE(bytes_call);
  EXPECT_EQ(std::get<Bytes>(bytes_call->body), (Bytes{0x00, 0x01, 0xff}));

  // A call whose arguments could not be expressed (undefined in the page) has null arguments.
  auto bare = parse_request(R"({"cmd":"x"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<Json>(bare->body), Json(nullptr));
}

TEST(Protocol, RejectsMalformedMessages) {
  for (const char* text : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"x","bytes":7})"})
    EXPECT_FALSE(parse_request(text)) << text;
}

TEST(Protocol, DecodesBase64AsBtoaWritesIt) {
  const struct {
    const char* text;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"", Bytes{}},
      {"AA==", Bytes{0x00}},
      {"AAE=", Bytes{0x00, 0x01}},
      {"AAH/", Bytes{0x00, 0x01, 0xff}},
      {"+/+/", Bytes{0xfb, 0xff, 0xbf}},
      {"aGVsbG8gd29ybGQ=", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"AAH", std::nullopt},       // not a whole number of groups
      {"A===", std::nullopt},      // one character cannot make a byte
      {"AA=A", std::nullopt},      // padding only at the end
      {"AA H", std::nullopt},      // nothing outside the alphabet
      {"AA-_", std::nullopt},      // the URL-safe alphabet is another encoding
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

TEST(Protocol, EncodesRepliesAndBatches) {
  EXPECT_EQ(encode_reply(true, Json::parse(R"({"b":1,"a":2})")), R"(1{"b":1,"a":2})");
  EXPECT_EQ(encode_reply(false, Json("nope")), R"(0"nope")");
  // Invalid UTF-8 from native code must not throw on the way to the page.
  EXPECT_EQ(encode_reply(true, Json(std::string("a\xff"))), "1\"a\xEF\xBF\xBD\"");
  EXPECT_EQ(encode_channel_batch({{1, "[1,2]"}, {7, "\"x\""}}), R"([[1,"[1,2]"],[7,"\"x\""]])");
}

}  // namespace
}  // namespace shell
