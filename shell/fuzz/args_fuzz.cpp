// Fuzzing the argument decoder: random call bodies (JSON text, or raw bytes when the first byte
// is odd) against a table that covers every parameter type. Whatever the body: no crash, exactly
// one reply per call, serve() answers exactly what inspect() predicts (the same error text, or a
// body that ran with the values inspect() decoded), and every decoded page value is the member it
// was read from. A disagreement aborts, which the fuzzer reports with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "shell/commands.hpp"

namespace {

using shell::Json;

struct Counter {};

// Each body answers with its decoded values as inspect() describes them.
shell::CommandTable make_table() {
  using shell::command;
  using O = std::optional<std::string>;
  using U = std::optional<std::uint64_t>;
  const auto str = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  return {
      command("none", [] { return Json::array(); }),
      command<"s", "os">("strings", [=](std::string s, O os) { return Json::array({s, str(os)}); }),
      command<"ou", "u", "i">("numbers", [=](U ou, std::uint64_t u, std::int32_t i) {
        return Json::array({str(ou), u, i});
      }),
      command<"ob", "oj">("values", [=](std::optional<bool> ob, std::optional<Json> oj) {
        return Json::array({str(ob), oj ? *oj : Json(nullptr)});
      }),
      command<"ch">("shell_supplied", [](shell::State<Counter>, shell::Channel ch, shell::Caller) {
        return Json::array({"<state>", Json{{shell::kChannelKey, ch.id()}}, "<caller>"});
      }),
      command<"s">("needs_app", [](shell::App&, std::string) {}),
      command<"u">("takes_call", [](shell::Invoke call, std::uint64_t u) { call.resolve(Json::array({"<call>", u})); }),
  };
}

[[noreturn]] void fail(const char* what, const std::string& command, const std::string& detail) {
  std::fprintf(stderr, "%s: %s: %s\n", command.c_str(), what, detail.c_str());
  std::abort();
}

// Every page value inspect() decoded must be the member it came from (absent: null).
void check_members(const shell::Command& c, const shell::InvokeBody& body, const Json& decoded) {
  const auto* json = std::get_if<Json>(&body);
  const auto params = c.params();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto kind = params[i].kind;
    if (kind != "value") continue;
    Json member = nullptr;
    if (json && json->is_object()) {
      const auto it = json->find(std::string(params[i].key));
      if (it != json->end()) member = *it;
    }
    if (decoded.at(i) != member) fail("decoded value is not the member", c.name(), decoded.at(i).dump() + " vs " + member.dump());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::CommandTable table = make_table();
  if (size == 0) return 0;
  shell::InvokeBody body = Json(nullptr);
  if (data[0] & 1) {
    body = shell::Bytes(data + 1, data + size);
  } else {
    auto parsed = Json::parse(data + 1, data + size, nullptr, false);
    if (parsed.is_discarded()) return 0;
    body = std::move(parsed);
  }
  const shell::CallEnv env{};  // no application: bodies that need it must be refused
  for (const auto& c : table) {
    shell::Invoke probe(c.name(), body, nullptr, [](bool, const Json&) {});
    const auto predicted = c.inspect(env, probe);

    int replies = 0;
    bool ok = false;
    Json value;
    {
      shell::Invoke call(c.name(), body, nullptr, [&](bool o, const Json& v) {
        ++replies;
        ok = o;
        value = v;
      });
      c.serve(env, call);
    }
    if (replies != 1) fail("replies", c.name(), std::to_string(replies));
    if (!predicted) {
      if (ok || value != Json(predicted.error())) fail("serve disagrees with inspect's error", c.name(), value.dump());
      continue;
    }
    check_members(c, body, *predicted);
    if (c.name() == "needs_app") {
      if (ok || value != Json("command needs_app needs the running application")) fail("ran without the app", c.name(), value.dump());
      continue;
    }
    if (!ok || value != *predicted) fail("serve disagrees with inspect's values", c.name(), value.dump() + " vs " + predicted->dump());
  }
  return 0;
}
