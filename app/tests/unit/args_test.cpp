// Argument decoding of the page commands: what each kind accepts, the order keys are read
// in, and the exact texts the page receives.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/calls.hpp"
#include "commands/registry.hpp"

namespace halvorine::commands {
namespace {

shell::InvokeBody json_body(std::string_view text) { return shell::Json::parse(text); }
shell::InvokeBody bytes_body() { return shell::Bytes{1, 2, 3}; }
shell::Invoke make_call(std::string command, shell::InvokeBody body) {
  return testing_support::make_call(std::move(command), std::move(body), std::make_shared<testing_support::Answers>());
}

const shell::CommandTable& commands() {
  // Built on the first call and kept for the rest of the run, so the cases all search the same
  // table.
  static const shell::CommandTable table = command_table();
  return table;
}

// One word per decoded value: "-" for shell-supplied ones, "none" for an absent optional.
std::string render(const shell::Json& args) {
  std::string out;
  for (const auto& arg : args) {
    // The separator goes only between words, so a command without arguments renders as an empty
    // string, which is what the list_tap_targets rows expect.
    if (!out.empty()) out += ' ';
    // Shell-supplied values arrive as strings that start with "<", so this test must come before
    // the one for ordinary strings, or they would be printed in quotes. A page string starting
    // with "<" would also become "-", so the cases must not use one.
    if (arg.is_string() && arg.get<std::string>().starts_with("<")) out += "-";
    else if (arg.is_string()) out += '"' + arg.get<std::string>() + '"';
    else if (arg.is_null()) out += "none";
    else if (arg.is_object()) out += "channel " + arg[shell::kChannelKey].dump();
    else out += arg.dump();
  }
  return out;
}

std::string decode(std::string_view command, const shell::InvokeBody& body) {
  auto call = make_call(std::string(command), body);
  const auto& table = commands();
  // The result is used without comparing it to the end of the table, so the command must be one
  // that the table holds.
  auto it = std::ranges::find(table, std::string(command), &shell::Command::name);
  // Gives either the decoded values in reading order or the text for the argument that was
  // refused. Decoding stops at the first bad one: with a targetId of 5 and no onFrames, the error
  // is about targetId.
  auto args = it->inspect({}, call);
  call.resolve(nullptr);  // the test's call needs no reply
  return args ? render(*args) : "error: " + args.error();
}

// One row of the table: a command, what the page sent, and the text decode() must return for it.
struct Case {
  const char* command;
  const char* args;  // JSON text; nullptr for a raw byte body
  std::string expected;
};

// Each prefix names both the key and the command, so an expected text also settles which argument
// was refused. These strings must stay above kCases: its rows copy them during start-up, and
// objects in one file are initialised from top to bottom.
const std::string kProbe = "error: invalid args `durMs` for command `probe_tap_levels`: ";
const std::string kTarget = "error: invalid args `targetId` for command `start_remote_tap`: ";
const std::string kFrames = "error: invalid args `onFrames` for command `start_remote_tap`: ";
const std::string kProduct = "error: invalid args `product` for command `set_tray_state`: ";
const std::string kStatus = "error: invalid args `status` for command `set_tray_state`: ";

// Numbers are judged by how they are written, not by their value: 2.0 and 1e3 are whole but count
// as floating point and are refused, the second reported as 1000.0. The largest accepted integer
// is 18446744073709551615, the top of the unsigned 64-bit range. An empty string counts as
// present, so {"targetId":""} passes the first argument and fails on the missing onFrames.
const Case kCases[] = {
    // optional unsigned integer
    {"probe_tap_levels", "{}", "none"},
    {"probe_tap_levels", R"({"durMs":null})", "none"},
    {"probe_tap_levels", R"({"durMs":0})", "0"},
    {"probe_tap_levels", R"({"durMs":-0})", "0"},
    {"probe_tap_levels", R"({"durMs":100000})", "100000"},
    {"probe_tap_levels", R"({"durMs":18446744073709551615})", "18446744073709551615"},
    {"probe_tap_levels", R"({"durMs":-1})", kProbe + "invalid value: integer `-1`, expected u64"},
    {"probe_tap_levels", R"({"durMs":-9223372036854775808})",
     kProbe + "invalid value: integer `-9223372036854775808`, expected u64"},
    {"probe_tap_levels", R"({"durMs":1.5})", kProbe + "invalid type: floating point `1.5`, expected u64"},
    {"probe_tap_levels", R"({"durMs":2.0})", kProbe + "invalid type: floating point `2.0`, expected u64"},
    {"probe_tap_levels", R"({"durMs":1e3})", kProbe + "invalid type: floating point `1000.0`, expected u64"},
    {"probe_tap_levels", R"({"durMs":"100"})", kProbe + "invalid type: string \"100\", expected u64"},
    {"probe_tap_levels", R"({"durMs":"a\"b"})", kProbe + "invalid type: string \"a\\\"b\", expected u64"},
    {"probe_tap_levels", R"({"durMs":true})", kProbe + "invalid type: boolean `true`, expected u64"},
    {"probe_tap_levels", R"({"durMs":{}})", kProbe + "invalid type: map, expected u64"},
    {"probe_tap_levels", R"({"durMs":[100]})", kProbe + "invalid type: sequence, expected u64"},
    // keys are case-sensitive; extra members and non-object arguments count as absent keys
    {"probe_tap_levels", R"({"DurMs":-1,"durms":"x","other":[1]})", "none"},
    {"probe_tap_levels", "[1,2]", "none"},
    {"probe_tap_levels", "null", "none"},
    {"probe_tap_levels", R"("durMs")", "none"},
    {"probe_tap_levels", nullptr,
     kProbe + "command probe_tap_levels expected a value for key durMs but the IPC call used a bytes payload"},

    // optional string, then a required channel, read in that order
    {"start_remote_tap", R"({"onFrames":{"$channel":7}})", "- none channel 7"},
    {"start_remote_tap", R"({"targetId":null,"onFrames":{"$channel":7}})", "- none channel 7"},
    {"start_remote_tap", R"({"targetId":"system","onFrames":{"$channel":0},"x":1})", "- \"system\" channel 0"},
    {"start_remote_tap", R"({"targetId":""})", kFrames + "command start_remote_tap missing required key onFrames"},
    {"start_remote_tap", "{}", kFrames + "command start_remote_tap missing required key onFrames"},
    {"start_remote_tap", R"({"targetid":"x","onframes":{"$channel":1}})",
     kFrames + "command start_remote_tap missing required key onFrames"},
    {"start_remote_tap", R"({"targetId":5})", kTarget + "invalid type: integer `5`, expected a string"},
    {"start_remote_tap", R"({"targetId":true,"onFrames":{"$channel":7}})",
     kTarget + "invalid type: boolean `true`, expected a string"},
    {"start_remote_tap", R"({"targetId":["system"]})", kTarget + "invalid type: sequence, expected a string"},
    {"start_remote_tap", nullptr,
     kTarget + "command start_remote_tap expected a value for key targetId but the IPC call used a bytes payload"},

    // two required strings
    {"set_tray_state", R"({"product":"halvorine","status":"recording"})", "- \"halvorine\" \"recording\""},
    {"set_tray_state", R"({"product":"","status":"Recording","extra":null})", "- \"\" \"Recording\""},
    {"set_tray_state", "{}", kProduct + "command set_tray_state missing required key product"},
    {"set_tray_state", R"({"status":"idle"})", kProduct + "command set_tray_state missing required key product"},
    {"set_tray_state", R"({"product":"pellwick"})", kStatus + "command set_tray_state missing required key status"},
    {"set_tray_state", R"({"product":null,"status":"idle"})", kProduct + "invalid type: null, expected a string"},
    {"set_tray_state", R"({"product":"pellwick","status":-2})", kStatus + "invalid type: integer `-2`, expected a string"},
    {"set_tray_state", R"({"product":"pellwick","status":0.25})",
     kStatus + "invalid type: floating point `0.25`, expected a string"},
    {"set_tray_state", R"({"product":{"a":1},"status":"idle"})", kProduct + "invalid type: map, expected a string"},

    // commands without page arguments take anything
    {"list_tap_targets", R"({"anything":[1,{"x":null}]})", ""},
    {"list_tap_targets", "7", ""},
    {"list_tap_targets", nullptr, ""},
    {"stop_remote_tap", R"({"state":"x"})", "-"},
    {"stop_remote_tap", nullptr, "-"},
};

TEST(DecodeArgs, Table) {
  for (const auto& c : kCases) {
    // A null pointer selects the byte body, whereas the text "null" is parsed into a JSON null.
    // The two give different results: for probe_tap_levels the first is an error and the second an
    // absent value.
    const auto body = c.args ? json_body(c.args) : bytes_body();
    // The placeholder avoids streaming a null character pointer, which is not allowed.
    EXPECT_EQ(decode(c.command, body), c.expected) << c.command << " " << (c.args ? c.args : "<bytes>");
  }
}

// A value in "onFrames" that is not a channel handle is refused with the shell's own text,
// under the argument-error prefix.
TEST(DecodeArgs, BadChannelValues) {
  // The values cover a null, other JSON types, a negative and a fractional id, an object without
  // the channel key, and a valid handle with one member too many.
  for (const char* value : {"null", "7", R"("x")", R"({"$channel":-1})", R"({"$channel":1.5})", R"({"id":1})",
                            R"({"$channel":1,"more":2})"}) {
    // This call exists only to ask the shell how it words its refusal of the value, so its own
    // arguments do not matter.
    auto probe = make_call("start_remote_tap", json_body("{}"));
    const auto detail = probe.channel(shell::Json::parse(value));
    probe.resolve(nullptr);
    // Fatal, because the next check reads the error, which exists only if the value was refused.
    ASSERT_FALSE(detail.has_value()) << value;
    // The value is placed in a full argument object, so 7 becomes {"onFrames":7}. Leaving out
    // targetId is fine since it is optional, and decoding therefore reaches onFrames. The expected
    // text is built from the shell's own answer, so a change in its wording does not break this
    // test, but a lost or altered prefix does.
    EXPECT_EQ(decode("start_remote_tap", json_body(std::string(R"({"onFrames":)") + value + "}")), kFrames + detail.error())
        << value;
  }
}

}  // namespace
}  // namespace halvorine::commands
