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

TEST(Protocol, EncodesRepliesAndBatches) {
  EXPECT_EQ(encode_reply(true, Json::parse(R"({"b":1,"a":2})")), R"(1{"b":1,"a":2})");
  EXPECT_EQ(encode_reply(false, Json("nope")), R"(0"nope")");
  // Invalid UTF-8 from native code must not throw on the way to the page.
  EXPECT_EQ(encode_reply(true, Json(std::string("a\xff"))), "1\"a\xEF\xBF\xBD\"");
  EXPECT_EQ(encode_channel_batch({{1, "[1,2]"}, {7, "\"x\""}}), R"([[1,"[1,2]"],[7,"\"x\""]])");
}

}  // namespace
}  // namespace shell
