// The decoders the shell's own plug-ins use beyond the application's (integers in range,
// booleans, raw JSON), and the error boundaries around everything a C callback runs.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/runtime.hpp"
#include "shell/commands.hpp"
#include "shell/resources.hpp"

namespace shell {
namespace {

// Flattens both outcomes of decoding into one string, so a table row can state a dumped argument
// list or "error: ..." in the same column. The environment passed to the command is empty, so this
// helper suits commands that need nothing from a page's resource table; inspect_on covers the
// others.
std::string inspect(const Command& command, const char* args) {
  Invoke call(command.name(), Json::parse(args), nullptr, [](bool, const Json&) {});
  auto decoded = command.inspect({}, call);
  // The call is answered here whichever way decoding went, and the reply goes to the callback that
  // ignores it.
  call.resolve(nullptr);
  return decoded ? decoded->dump() : "error: " + decoded.error();
}

TEST(Decoders, IntegersBooleansAndRawValues) {
  const auto exit = command<"code">("exit", [](App&, std::int32_t) {});
  // Keys pair with parameters by position, and std::optional is what lets a key be left out:
  // {"rid":3} decodes to [3,null,null].
  const auto fetch = command<"rid", "allowDowngrades", "headers">(
      "fetch", [](std::uint64_t, std::optional<bool>, std::optional<Json>) {});
  // Shell-supplied parameters take no key, wherever they stand among the page's.
  const auto mixed = command<"target", "rid">("mixed", [](std::string, Caller, std::uint64_t, Invoke) {});
  const std::string code = "error: invalid args `code` for command `exit`: ";
  const std::string rid = "error: invalid args `rid` for command `fetch`: ";
  const std::string allow = "error: invalid args `allowDowngrades` for command `fetch`: ";
  // The integer rows sit on the edges of i32: -2147483648 is the lowest value and passes,
  // 2147483648 is one past the highest and fails. 18446744073709551615 must be reported as
  // written, not wrapped to -1, and 1.0 is refused by type although it is a whole number.
  const struct {
    const Command& command;
    const char* args;
    // Owned text, because rows join a prefix to a message at run time; a pointer into that
    // temporary would dangle.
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

// Handles and option structs decode in the command model, so bodies get objects, never numbers.
struct Picture final : Resource {
  // Readable from the type alone, without an object, whereas kind() answers for an object known
  // only as a Resource. Both give the same constant, so they cannot disagree.
  static constexpr std::string_view handle_kind = "image";
  std::string_view kind() const override { return handle_kind; }
};
// A second kind of resource, so that an id which exists but has the wrong kind can be tried in
// both directions.
struct Folder final : Resource {
  static constexpr std::string_view handle_kind = "menu";
  std::string_view kind() const override { return handle_kind; }
};
struct Options {
  std::optional<std::string> id;
  // Not optional, so null cannot be stored here: a null or missing member leaves true in place,
  // and the description says plain "boolean" rather than nullable.
  bool enabled = true;
  std::optional<Handle<Picture>> icon;
  // Elements are checked one by one against the kind, so a picture's id inside the array fails
  // with "is an image, not a menu".
  std::optional<std::vector<Handle<Folder>>> items;
  static constexpr std::string_view type_name = "Options";
  // The order here is visible outside: it sets the order of the dump and the description, and
  // which error comes first. With {"id":5,"enabled":"no"} only the id is reported. A key not
  // listed here, such as "x", is ignored.
  static constexpr auto fields() {
    return std::tuple{field("id", &Options::id), field("enabled", &Options::enabled), field("icon", &Options::icon),
                      field("items", &Options::items)};
  }
};

// Like inspect, but the call comes from a page with a resource table, which handles need to turn
// ids into objects.
std::string inspect_on(Resources& page, const Command& command, const std::string& args) {
  Invoke call(command.name(), Json::parse(args), nullptr, [](bool, const Json&) {});
  auto decoded = command.inspect(CallEnv{nullptr, nullptr, {}, &page}, call);
  call.resolve(nullptr);
  return decoded ? decoded->dump() : "error: " + decoded.error();
}

TEST(Decoders, HandlesAndOptionStructs) {
  Resources page;
  // The ids come from the table, so the rows are built from whatever it returns. The row asking
  // for 99 relies on neither resource having been given that id.
  const auto picture = std::to_string(page.add(std::make_shared<Picture>()));
  const auto folder = std::to_string(page.add(std::make_shared<Folder>()));
  const auto size = command<"rid">("size", [](Handle<Picture>) {});
  const auto icon = command<"rid", "icon">("set_icon", [](Handle<Folder>, std::optional<Handle<Picture>>) {});
  // A missing argument and an empty one differ: {} gives [null], while {"options":{}} gives a
  // struct filled with its defaults.
  const auto make = command<"options">("new", [](std::optional<Options>) {});
  // These prefixes belong to arguments of the wrong shape. An id that is well formed but names no
  // resource, or one of another kind, is reported by the resource message alone.
  const std::string rid = "error: invalid args `rid` for command `size`: ";
  const std::string options = "error: invalid args `options` for command `new`: ";
  const struct {
    const Command& command;
    std::string args;
    std::string expected;
  } cases[] = {
      {size, R"({"rid":)" + picture + "}", "[" + picture + "]"},
      {size, R"({"rid":99})", "error: resource 99 does not exist in this page"},
      {size, R"({"rid":)" + folder + "}", "error: resource " + folder + " is a menu, not an image"},
      {size, R"({"rid":"1"})", rid + "invalid type: string \"1\", expected a resource id"},
      {size, R"({"rid":-1})", rid + "invalid value: integer `-1`, expected a resource id"},
      {size, "{}", rid + "command size missing required key rid"},
      {icon, R"({"rid":)" + folder + R"(,"icon":null})", "[" + folder + ",null]"},
      {icon, R"({"rid":)" + folder + R"(,"icon":)" + folder + "}",
       "error: resource " + folder + " is a menu, not an image"},
      // Absent or null members keep their defaults; the page's members are read in order.
      {make, "{}", "[null]"},
      {make, R"({"options":{}})", R"([{"id":null,"enabled":true,"icon":null,"items":null}])"},
      {make, R"({"options":{"id":"a","enabled":null,"icon":)" + picture + R"(,"items":[)" + folder + R"(],"x":1}})",
       R"([{"id":"a","enabled":true,"icon":)" + picture + R"(,"items":[)" + folder + "]}]"},
      {make, R"({"options":[]})", options + "invalid type: sequence, expected an object of options"},
      {make, R"({"options":{"id":5,"enabled":"no"}})", options + "option id: invalid type: integer `5`, expected a string"},
      {make, R"({"options":{"enabled":"no"}})", options + "option enabled: invalid type: string \"no\", expected a boolean"},
      {make, R"({"options":{"items":7}})", options + "option items: invalid type: integer `7`, expected an array of resource ids"},
      {make, R"({"options":{"items":[)" + picture + "]}}", "error: resource " + picture + " is an image, not a menu"},
  };
  // The rows share one table, so each relies on both resources still being there after the rows
  // before it.
  for (const auto& c : cases) EXPECT_EQ(inspect_on(page, c.command, c.args), c.expected) << c.command.name() << " " << c.args;

  // Without a calling page no handle can be found.
  Invoke call("size", Json{{"rid", 1}}, nullptr, [](bool, const Json&) {});
  EXPECT_EQ(size.inspect({}, call).error(), "command size needs a calling page");
  call.resolve(nullptr);
}

// A result struct is described through the same type_name and fields() pair as an options struct,
// and Handed<Picture> appears there as {"handle":"image"}, just as a Handle parameter does.
struct Made {
  Handed<Picture> rid;
  std::string id;
  static constexpr std::string_view type_name = "Made";
  static constexpr auto fields() { return std::tuple{field("rid", &Made::rid), field("id", &Made::id)}; }
};

// What the generated page client and the page-API document are made from.
TEST(Describe, KeysTypesOptionalityAndResults) {
  // Only what a page sends or receives is described: App&, Caller and Resources& leave no trace in
  // params, and Result<Made> appears as Made. A command given an Answer takes its result type from
  // that, and one given the bare Invoke can only promise "json".
  const struct {
    // Held by value because the rows create their commands in place.
    Command command;
    const char* expected;
  } cases[] = {
      {command<"kind", "options", "handler">(
           "new", [](std::string, std::optional<Options>, std::optional<Sender<std::string>>, Resources&) -> Result<Made> {
             return Made{};
           }),
       R"({"name":"new","params":[{"key":"kind","type":"string","optional":false},)"
       R"({"key":"options","type":{"nullable":{"object":"Options","fields":[{"key":"id","type":{"nullable":"string"}},)"
       R"({"key":"enabled","type":"boolean"},{"key":"icon","type":{"nullable":{"handle":"image"}}},)"
       R"({"key":"items","type":{"nullable":{"array":{"handle":"menu"}}}}]}},"optional":true},)"
       R"({"key":"handler","type":{"nullable":{"channel":"string"}},"optional":true}],)"
       R"("result":{"object":"Made","fields":[{"key":"rid","type":{"handle":"image"}},{"key":"id","type":"string"}]}})"},
      {command<"code">("exit", [](App&, std::int32_t) {}),
       R"({"name":"exit","params":[{"key":"code","type":"integer","optional":false}],"result":"null"})"},
      {command("later", [](Caller, Answer<std::optional<std::uint64_t>>) {}),
       R"({"name":"later","params":[],"result":{"nullable":"integer"}})"},
      {command("raw", [](Invoke) {}), R"({"name":"raw","params":[],"result":"json"})"},
      {command("checked", []() -> Result<void> { return {}; }), R"({"name":"checked","params":[],"result":"null"})"},
  };
  // Compared as text, so a change in the order of keys breaks this as surely as a change of type.
  for (const auto& c : cases) EXPECT_EQ(c.command.describe().dump(), c.expected) << c.command.name();
}

// Work finishing on another thread reaches the page's table only while that page is shown.
TEST(Resources, ARefReachesOnlyThePageItWasTakenFor) {
  // Stands in for the main thread's queue: nothing posted runs until the test calls it, which
  // leaves room to clear the page in between.
  std::vector<std::function<void()>> posted;
  Resources page([&](std::function<void()> fn) { posted.push_back(std::move(fn)); });
  std::vector<std::string> ran;
  const auto ref = page.ref();
  // Its use count shows whether queued closures, which capture a copy, have been destroyed.
  auto held = std::make_shared<int>(0);
  // A zero id from add would record "" instead of "first", so this also checks that the resource
  // was really added.
  ref.post([&, held](Resources& table) { ran.push_back(table.add(std::make_shared<Picture>()) ? "first" : ""); });
  posted.at(0)();
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
  EXPECT_EQ(page.all<Picture>().size(), 1u);

  ref.post([&, held](Resources&) { ran.push_back("stale"); });
  page.clear();  // the page navigated before the main thread got to it
  // The posted function still runs, but the closure inside it must not, since its ref was taken
  // before clear().
  posted.at(1)();
  // Has to come before the use count is read, as queued functions may still own copies of held. It
  // also puts the next post at index 0.
  posted.clear();
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
  EXPECT_TRUE(page.all<Picture>().empty());
  EXPECT_EQ(held.use_count(), 1) << "what the stale work held was released";
  // A ref taken after clear() works, so clearing cuts off the earlier refs and not the table
  // itself.
  page.ref().post([&](Resources&) { ran.push_back("next page"); });
  posted.at(0)();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "next page"}));
}

TEST(Boundaries, AThrowingAssetFailsOnlyThatRequest) {
  const platform::AssetServer server = [](std::string_view path) -> Result<platform::AssetResponse> {
    if (path == "/bad") throw std::runtime_error("disk on fire");
    return platform::AssetResponse{"text/plain", "ok"};
  };
  // The exception comes back as an error Result carrying its what() text; the same server then
  // answers "/good" normally.
  auto bad = serve_guarded(server, "/bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "an asset failed: disk on fire");
  auto good = serve_guarded(server, "/good");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->body, "ok");
}

TEST(Boundaries, AThrowingClosureIsReportedAndContained) {
  // Capture must begin before the first guarded call, because both messages are compared together
  // at the end.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(run_guarded("a closure posted to the main thread", [] { throw std::length_error("too long"); }));
  // An int has no what(), so the report ends after "failed" with no colon or reason.
  EXPECT_FALSE(run_guarded("a closure posted to the main thread", [] { throw 42; }));
  // A closure that returns normally yields true and must print nothing, or the captured text below
  // would not match.
  EXPECT_TRUE(run_guarded("a closure posted to the main thread", [] {}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "a closure posted to the main thread failed: too long\na closure posted to the main thread failed\n");
}

}  // namespace
}  // namespace shell
