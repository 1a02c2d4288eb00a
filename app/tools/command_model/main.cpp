// halvorine_command_model: writes the description of every command a page may call, as the
// assembled application serves it and the grant table grants it, for the generated page
// client and the page-API document's check:
//   {"name", "version", "commands": [{"name", "plugin", "client", "params", "result",
//                                     "remote": whether a remote page may call it}...]}
//
//   halvorine_command_model OUT.json
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "grants/grant_table.hpp"
#include "halvorine/config.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.json\n", argv[0]);
    return 2;
  }
  const auto table = halvorine::grant_table();
  const auto served = halvorine::make_builder().describe();
  shell::Json commands = shell::Json::array();
  for (auto command : served["commands"]) {
    const auto entries = shell::grants::entries_of(table, command["name"].get<std::string>());
    if (entries.empty()) continue;  // no page may call it: the client leaves it out
    command["remote"] = std::ranges::any_of(
        entries, [](const shell::grants::Entry& e) { return e.context == shell::grants::PageKind::remote; });
    commands.push_back(std::move(command));
  }
  const shell::Json out = {{"name", std::string(halvorine::config::identity::product_name)},
                           {"version", std::string(halvorine::config::identity::version)},
                           {"commands", std::move(commands)}};
  std::ofstream file(argv[1]);
  file << out.dump(2) << "\n";
  if (!file.flush()) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
