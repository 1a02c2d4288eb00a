// shell_grant_table_gen: builds the grant table's C++ source from permission and capability
// files, or fails with one message naming the file and the fault.
//
//   shell_grant_table_gen --out <file.cpp> --function <ns::name> [--list <file.txt>]
//       [--variables <file.json>#<pointer>] --groups <group.json>... [--permissions <file.json>...]
//       --capabilities <file.json>...
//
// --list also writes the granted command names, one a line.
#include <fstream>
#include <iostream>
#include <map>
#include <string_view>

#include "model.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::map<std::string_view, std::vector<std::string>> args;
  std::string_view flag;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) {
      flag = arg;
      args[flag];
    } else if (!flag.empty()) {
      args[flag].emplace_back(arg);
    }
  }
  const auto one = [&](std::string_view key) { return args[key].empty() ? std::string() : args[key].front(); };
  const auto paths = [&](std::string_view key) { return std::vector<fs::path>(args[key].begin(), args[key].end()); };
  const auto out = one("--out"), function = one("--function");
  if (out.empty() || function.empty() || args["--groups"].empty() || args["--capabilities"].empty()) {
    std::cerr << "usage: " << argv[0]
              << " --out FILE --function NAME [--list FILE] [--variables FILE#POINTER] --groups FILE..."
                 " [--permissions FILE...] --capabilities FILE...\n";
    return 2;
  }

  auto inputs = grant_table::load(paths("--groups"), paths("--permissions"), paths("--capabilities"), one("--variables"));
  auto table = inputs ? grant_table::resolve(*inputs) : std::unexpected(inputs.error());
  if (!table) {
    std::cerr << "grant table: " << table.error() << "\n";
    return 1;
  }
  std::vector<std::string> sources;
  for (auto key : {"--capabilities", "--permissions", "--groups"})
    for (const auto& file : args[key]) sources.push_back(fs::path(file).filename().string());
  const auto write = [](const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    if (file.flush()) return true;
    std::cerr << "grant table: cannot write " << path << "\n";
    return false;
  };
  if (!write(out, grant_table::emit(*table, function, sources))) return 1;
  if (const auto list = one("--list"); !list.empty() && !write(list, grant_table::emit_list(*table))) return 1;
  return 0;
}
