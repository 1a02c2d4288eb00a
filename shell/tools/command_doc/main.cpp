// shell_command_doc_check: checks a page-command document against the granted commands (the
// list shell_grant_table() writes) and, given one, the command model's description (each
// command's page arguments), as command_doc.hpp says; one line per fault, exit status 1 when
// there is any.
//
//   shell_command_doc_check DOCUMENT.md COMMANDS.txt [MODEL.json]
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "command_doc.hpp"

namespace {

bool read(const char* path, std::string& text) {
  std::ifstream file(path);
  std::ostringstream out;
  out << file.rdbuf();
  text = out.str();
  return bool(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: " << argv[0] << " DOCUMENT.md COMMANDS.txt [MODEL.json]\n";
    return 2;
  }
  std::string document, list, model_text = "{}";
  std::vector<std::pair<const char*, std::string*>> inputs{{argv[1], &document}, {argv[2], &list}};
  if (argc == 4) inputs.emplace_back(argv[3], &model_text);
  for (auto [path, text] : inputs) {
    if (!read(path, *text)) {
      std::cerr << path << ": cannot be read\n";
      return 2;
    }
  }
  std::vector<std::string> granted;
  std::istringstream lines(list);
  for (std::string name; std::getline(lines, name);)
    if (!name.empty()) granted.push_back(name);

  // {"commands": [{"name", "params": [{"key", "optional"}...]}...]} (the command model's description)
  const auto described = nlohmann::json::parse(model_text, nullptr, false);
  if (described.is_discarded()) {
    std::cerr << argv[3] << ": not JSON\n";
    return 2;
  }
  command_doc::Model model;
  for (const auto& c : described.value("commands", nlohmann::json::array())) {
    auto& args = model[c["name"].get<std::string>()];
    for (const auto& p : c["params"]) args.push_back({p["key"].get<std::string>(), p["optional"].get<bool>()});
  }

  const auto faults = command_doc::check(document, granted, model);
  for (const auto& f : faults)
    std::cout << argv[1] << (f.line > 0 ? ":" + std::to_string(f.line) : std::string()) << ": " << f.text << "\n";
  return faults.empty() ? 0 : 1;
}
