#include "page_api.hpp"

#include <algorithm>
#include <vector>
#include <sstream>
#include <stdexcept>

namespace page_api {
namespace {

const std::map<std::string, std::string, std::less<>> kPrimitives = {
    {"string", "string"}, {"integer", "number"}, {"number", "number"}, {"boolean", "boolean"},
    {"null", "null"},     {"json", "unknown"},   {"bytes", "number[]"},
};

// A type that must be parenthesised inside T[].
std::string element(const std::string& ts) {
  return ts.find_first_of("|&") == std::string::npos ? ts : "(" + ts + ")";
}

std::string quoted(const std::string& s) { return Json(s).dump(); }

struct Command {
  std::string name, group, function;
  const Json* json;
};

std::string signature(const Command& c, std::map<std::string, std::string>& declarations) {
  const auto& params = (*c.json)["params"];
  std::string args;
  bool all_optional = true;
  for (const auto& p : params) {
    const bool optional = p["optional"].get<bool>();
    all_optional = all_optional && optional;
    args += " " + p["key"].get<std::string>() + (optional ? "?: " : ": ") +
            typescript(p["type"], true, declarations) + ";";
  }
  std::string head = params.empty() ? "()" : std::string("(args") + (all_optional ? "?" : "") + ": {" + args + " })";
  return head + " => Promise<" + typescript((*c.json)["result"], false, declarations) + ">";
}

std::vector<Command> commands_of(const Json& model, bool remote_only) {
  std::vector<Command> out;
  for (const auto& c : model["commands"]) {
    if (remote_only && !c.value("remote", false)) continue;
    const auto client = c["client"].get<std::string>();
    const auto dot = client.find('.');
    if (dot == std::string::npos) throw std::runtime_error("client name without a group: " + client);
    out.push_back({c["name"].get<std::string>(), client.substr(0, dot), client.substr(dot + 1), &c});
  }
  return out;
}

std::vector<std::string> groups_of(const std::vector<Command>& commands) {
  std::vector<std::string> groups;
  for (const auto& c : commands)
    if (std::find(groups.begin(), groups.end(), c.group) == groups.end()) groups.push_back(c.group);
  return groups;
}

std::string header(const Json& model) {
  return "// Generated from the command tables of " + model["name"].get<std::string>() + " " +
         model["version"].get<std::string>() + ": do not edit.\n";
}

// The JS of one entry point: the groups of `commands`, each function one invoke.
std::string module_js(const Json& model, const std::vector<Command>& commands) {
  std::ostringstream js;
  js << header(model) << "import { invoke } from \"./bridge.js\";\n"
     << "export { Channel, int16Samples } from \"./bridge.js\";\n";
  for (const auto& group : groups_of(commands)) {
    js << "\nexport const " << group << " = Object.freeze({\n";
    for (const auto& c : commands) {
      if (c.group != group) continue;
      const bool args = !(*c.json)["params"].empty();
      js << "  " << quoted(c.function) << ": (" << (args ? "args" : "") << ") => invoke(" << quoted(c.name)
         << (args ? ", args" : "") << "),\n";
    }
    js << "});\n";
  }
  return js.str();
}

std::string module_dts(const Json& model, const std::vector<Command>& commands, const std::string& what) {
  std::map<std::string, std::string> declarations;
  std::ostringstream groups;
  for (const auto& group : groups_of(commands)) {
    groups << "\nexport declare const " << group << ": {\n";
    for (const auto& c : commands)
      if (c.group == group)
        groups << "  /** `" << c.name << "` */\n  readonly " << c.function << ": " << signature(c, declarations) << ";\n";
    groups << "};\n";
  }
  std::ostringstream dts;
  dts << header(model) << "// " << what << "\n"
      << "export { Channel, int16Samples } from \"./bridge.js\";\n"
      << "export type { Rid, CommandError } from \"./bridge.js\";\n"
      << "import type { Channel, Rid } from \"./bridge.js\";\n";
  for (const auto& [name, body] : declarations) dts << "\n" << body;
  dts << groups.str();
  return dts.str();
}

const char* kBridgeJs = R"(// The page's bridge, as the desktop shell injects it before any page script runs.
export const invoke = (command, args) => globalThis.shell.invoke(command, args);
export const Channel = globalThis.shell?.Channel;

// A frame message of remoteTap.start's onFrames channel as samples: two bytes per sample, low
// byte first, signed 16-bit.
export function int16Samples(frame) {
  const samples = new Int16Array(frame.length >> 1);
  for (let k = 0; k < samples.length; k++) samples[k] = frame[2 * k] | (frame[2 * k + 1] << 8);
  return samples;
}
)";

const char* kBridgeDts = R"(/** A handle the page holds: a number naming a native object of kind K. */
export type Rid<K extends string> = number & { readonly __resource?: K };

/** What every command rejects with: the shell's or the application's error text. */
export type CommandError = string;

/** A stream of messages from native code to the page; pass it inside a command's arguments. */
export declare class Channel<T = unknown> {
  constructor(onmessage?: (message: T) => void);
  onmessage: ((message: T) => void) | undefined;
  readonly id: number;
  toJSON(): { $channel: number };
}

/** A frame message of remoteTap.start's onFrames channel as 16000 Hz mono samples. */
export declare function int16Samples(frame: number[]): Int16Array;
)";

}  // namespace

std::string typescript(const Json& type, bool input, std::map<std::string, std::string>& declarations) {
  if (type.is_string()) {
    const auto it = kPrimitives.find(type.get<std::string>());
    if (it == kPrimitives.end()) throw std::runtime_error("unknown type " + type.dump());
    return it->second;
  }
  if (type.contains("array")) return element(typescript(type["array"], input, declarations)) + "[]";
  if (type.contains("nullable")) return typescript(type["nullable"], input, declarations) + " | null";
  if (type.contains("channel")) return "Channel<" + typescript(type["channel"], false, declarations) + ">";
  if (type.contains("handle")) return "Rid<" + quoted(type["handle"].get<std::string>()) + ">";
  if (type.contains("ts")) {
    if (!type.contains("name")) return type["ts"].get<std::string>();
    const auto name = type["name"].get<std::string>();
    declarations[name] = "export type " + name + " = " + type["ts"].get<std::string>() + ";\n";
    return name;
  }
  if (type.contains("object")) {
    const auto name = type["object"].get<std::string>();
    if (!declarations.contains(name)) {
      declarations[name] = "";  // a placeholder while the members are written
      std::string body = "export interface " + name + " {\n";
      for (const auto& f : type["fields"])
        body += "  " + f["key"].get<std::string>() + (input ? "?: " : ": ") +
                typescript(f["type"], input, declarations) + ";\n";
      declarations[name] = body + "}\n";
    }
    return name;
  }
  throw std::runtime_error("unknown type " + type.dump());
}

std::map<std::string, std::string> emit(const Json& model, const std::string& package) {
  const auto all = commands_of(model, false);
  const auto remote = commands_of(model, true);
  const Json manifest = {
      {"name", package},
      {"version", model["version"]},
      {"description", "Typed calls of the " + model["name"].get<std::string>() +
                          " desktop helper's native commands, for its pages"},
      {"type", "module"},
      {"sideEffects", false},
      {"types", "./index.d.ts"},
      {"exports",
       {{".", {{"types", "./index.d.ts"}, {"default", "./index.js"}}},
        {"./remote", {{"types", "./remote.d.ts"}, {"default", "./remote.js"}}}}},
      {"files", {"index.js", "index.d.ts", "remote.js", "remote.d.ts", "bridge.js", "bridge.d.ts"}},
  };
  return {
      {"package.json", manifest.dump(2) + "\n"},
      {"bridge.js", kBridgeJs},
      {"bridge.d.ts", kBridgeDts},
      {"index.js", module_js(model, all)},
      {"index.d.ts", module_dts(model, all, "Every command the grant table gives a page (the application's own page).")},
      {"remote.js", module_js(model, remote)},
      {"remote.d.ts", module_dts(model, remote, "Only the commands a remote page may call.")},
  };
}

}  // namespace page_api
