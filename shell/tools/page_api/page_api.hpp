#pragma once
// The typed page client, made from the command model's description (describe_commands, with
// "remote" marked from the grant table): an ES module shaped as an npm package. It only wraps
// window.shell.invoke and window.shell.Channel; each command the grant table gives a page is one
// typed function, grouped as its plug-in is ("remoteTap.start", "updater.check"), and the
// "remote" entry point holds only what a remote page may call.
//
//   package.json   index.js index.d.ts   remote.js remote.d.ts   bridge.js bridge.d.ts

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace page_api {

using Json = nlohmann::ordered_json;

// File name -> contents. `model` is {"name", "version", "commands": [...]}; `package` the npm
// package's name.
std::map<std::string, std::string> emit(const Json& model, const std::string& package);

// The TypeScript type of a described type, as an argument (`input`) or a result; object types
// are named, and their declarations added to `declarations`.
std::string typescript(const Json& type, bool input, std::map<std::string, std::string>& declarations);

}  // namespace page_api
