// The decoders the shell's own plug-ins use beyond the application's (integers in range,
// booleans, raw JSON), and the error boundaries around everything a C callback runs.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/runtime.hpp"
#include "shell/commands.hpp"

namespace shell {
namespace {

// Decodes args for the command and returns the values as JSON text, or the message after "error:
// ". Values the shell supplies show up as placeholders such as "<app>", so a test can see their
// position too. The args must be valid JSON, since they are parsed before any decoder sees them.
std::string inspect(const Command& command, const char* args) {
  Invoke call(command.name(), Json::parse(args), nullptr, [](bool, const Json&) {});
  auto decoded = command.inspect({}, call);
  // Answers the call before it goes out of scope; the callback given above discards the reply.
  call.resolve(nullptr);
  return decoded ? decoded->dump() : "error: " + decoded.error();
}

TEST(Decoders, IntegersBooleansAndRawValues) {
  // Keys pair up in order with the parameters that come from the page. App& takes none, so "code"
  // belongs to the integer.
  const auto exit = command<"code">("exit", [](App&, std::int32_t) {});
  // An optional parameter whose key is absent decodes to null, but one that is present with the
  // wrong type is still an error.
  const auto fetch = command<"rid", "allowDowngrades", "headers">(
      "fetch", [](std::uint64_t, std::optional<bool>, std::optional<Json>) {});
  // Shell-supplied parameters take no key, wherever they stand among the page's.
  const auto mixed = command<"target", "rid">("mixed", [](std::string, Caller, std::uint64_t, Invoke) {});
  // Every decoding error starts with the argument and the command it concerns, even when the key
  // is missing altogether.
  const std::string code = "error: invalid args `code` for command `exit`: ";
  const std::string rid = "error: invalid args `rid` for command `fetch`: ";
  const std::string allow = "error: invalid args `allowDowngrades` for command `fetch`: ";
  const struct {
    const Command& command;
    const char* args;
    // The integer cases sit on the edges of the type: -2147483648 is the lowest i32 and passes,
    // 2147483648 is one above the highest and fails. 18446744073709551615 has all 64 bits set, so
    // cutting it down to 32 bits would turn it into a valid-looking -1; it has to be refused by
    // value. 1.0 is refused although it is whole.
    std::string expected;
  } cases[] = {
      {exit, R"({"code":7})", R"(["<app>",7])"},
      {exit, R"({"code":-2147483648})", R"(["<app>",-2147483648])"},
      {exit, R"({"code":"100"})", code + "invalid type: string \"100\", expected i32"},
      {exit, R"({"code":2147483648})", code + "invalid value: integer `2147483648`, expected i32"},
      {exit, R"({"code":18446744073709551615})", code + "invalid value: integer `18446744073709551615`, expected i32"},
      {exit, R"({"code":1.0})", code + "invalid type: floating point `1.0`, expected i32"},
      {exit, R"({"code":null})", code + "invalid type: null, expected i32"},
      {exit, "{}", code + "command exit missing required key code"},
      {fetch, R"({"rid":3})", R"([3,null,null])"},
      {fetch, R"({"rid":3,"allowDowngrades":true,"headers":[["a","b"]]})", R"([3,true,[["a","b"]]])"},
      {fetch, R"({"rid":-3})", rid + "invalid value: integer `-3`, expected u64"},
      {fetch, R"({"rid":3,"allowDowngrades":"yes"})", allow + "invalid type: string \"yes\", expected a boolean"},
      {mixed, R"({"target":"t","rid":4})", R"(["t","<caller>",4,"<call>"])"},
      {mixed, R"({"target":"t"})", "error: invalid args `rid` for command `mixed`: command mixed missing required key rid"},
  };
  for (const auto& c : cases) EXPECT_EQ(inspect(c.command, c.args), c.expected) << c.command.name() << " " << c.args;
}

TEST(Boundaries, AThrowingAssetFailsOnlyThatRequest) {
  // The same server answers both requests, which shows that the exception becomes an error result
  // for "/bad" and leaves "/good" working.
  const platform::AssetServer server = [](std::string_view path) -> Result<platform::AssetResponse> {
    if (path == "/bad") throw std::runtime_error("disk on fire");
    return platform::AssetResponse{"text/plain", "ok"};
  };
  auto bad = serve_guarded(server, "/bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "an asset failed: disk on fire");
  auto good = serve_guarded(server, "/good");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->body, "ok");
}

TEST(Boundaries, AThrowingClosureIsReportedAndContained) {
  // Stderr is captured across all three calls and compared whole, so the closure that succeeds
  // must print nothing.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(run_guarded("a closure posted to the main thread", [] { throw std::length_error("too long"); }));
  // An int carries no message, so the report ends after "failed" with no colon.
  EXPECT_FALSE(run_guarded("a closure posted to the main thread", [] { throw 42; }));
  EXPECT_TRUE(run_guarded("a closure posted to the main thread", [] {}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "a closure posted to the main thread failed: too long\na closure posted to the main thread failed\n");
}

}  // namespace
}  // namespace shell
