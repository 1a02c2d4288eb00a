/*
 * Builds the two plug-ins "app" and "process", whose handlers answer calls from the page. A
 * handler cuts the command name out of the full command, then looks it up in a table ("app") or
 * compares it in turn ("process"). It returns true once it has resolved or rejected the call, and
 * false for a name it does not know, leaving that call unanswered.
 */
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/app.hpp"

namespace shell {

std::string_view shell_version() { return "0.1.0"; }

namespace {

// "plugin:app|version" gives "version"; without a bar the result is empty and matches no command.
// The view points into full, which must outlive it.
std::string_view command_of(const std::string& full) {
  auto bar = full.find('|');
  return bar == std::string::npos ? std::string_view{} : std::string_view(full).substr(bar + 1);
}

using AppInfo = Json (*)(const App&);
// Built on first use and then shared by later calls. The entries capture nothing, so they convert
// to plain function pointers and read the App they are handed.
const std::unordered_map<std::string_view, AppInfo>& app_info() {
  static const std::unordered_map<std::string_view, AppInfo> table{
      {"version", [](const App& a) { return Json(a.context().version); }},
      {"name", [](const App& a) { return Json(a.context().name); }},
      {"identifier", [](const App& a) { return Json(a.context().identifier); }},
      {"bundle_type", [](const App&) { return Json("directory"); }},
      {"shell_version", [](const App&) { return Json(std::string(shell_version())); }},
  };
  return table;
}

// {"code": <int>}; the integer must fit an int.
Result<int> exit_code(const InvokeBody& body) {
  const auto prefix = std::string("invalid args `code` for command `exit`: ");
  if (!std::holds_alternative<Json>(body))
    return std::unexpected(prefix + "command exit expected a value for key code but the IPC call used a bytes payload");
  const auto& args = std::get<Json>(body);
  if (!args.is_object() || !args.contains("code")) return std::unexpected(prefix + "command exit missing required key code");
  const auto& v = args["code"];
  // 3.0 is stored as a floating-point number, so it is refused here along with strings and null.
  if (!v.is_number_integer()) return std::unexpected(prefix + "invalid type: " + v.type_name() + ", expected i32");
  auto n = v.get<std::int64_t>();
  // Compared in 64 bits before narrowing: 2147483648 is refused, not turned into a negative code.
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
    return std::unexpected(prefix + "invalid value: integer `" + v.dump() + "`, expected i32");
  return static_cast<int>(n);
}

}  // namespace

Plugin app_plugin() {
  return Plugin{"app",
                [](App& app, Invoke& call) {
                  auto it = app_info().find(command_of(call.command()));
                  if (it == app_info().end()) return false;
                  call.resolve(it->second(app));
                  return true;
                },
                nullptr};
}

Plugin process_plugin() {
  return Plugin{"process",
                [](App& app, Invoke& call) {
                  auto cmd = command_of(call.command());
                  if (cmd == "exit") {
                    auto code = exit_code(call.body());
                    if (!code) {
                      call.reject(Json(code.error()));
                      // True means the command was recognised, not that it succeeded.
                      return true;
                    }
                    // The page gets its answer before the app is told to exit.
                    call.resolve(Json(nullptr));
                    app.exit(*code);
                    return true;
                  }
                  if (cmd == "restart") {
                    call.resolve(Json(nullptr));
                    app.restart();
                    return true;
                  }
                  return false;
                },
                nullptr};
}

}  // namespace shell
