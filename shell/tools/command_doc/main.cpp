// shell_command_doc_check: checks a page-command document against the granted commands (the
// list shell_grant_table() writes), as command_doc.hpp says; one line per fault, exit status 1
// when there is any.
//
//   shell_command_doc_check DOCUMENT.md COMMANDS.txt
#include <fstream>
#include <iostream>
#include <sstream>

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
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " DOCUMENT.md COMMANDS.txt\n";
    return 2;
  }
  std::string document, list;
  for (auto [path, text] : {std::pair{argv[1], &document}, std::pair{argv[2], &list}}) {
    if (!read(path, *text)) {
      std::cerr << path << ": cannot be read\n";
      return 2;
    }
  }
  std::vector<std::string> granted;
  std::istringstream lines(list);
  for (std::string name; std::getline(lines, name);)
    if (!name.empty()) granted.push_back(name);

  const auto faults = command_doc::check(document, granted);
  for (const auto& f : faults)
    std::cout << argv[1] << (f.line > 0 ? ":" + std::to_string(f.line) : std::string()) << ": " << f.text << "\n";
  return faults.empty() ? 0 : 1;
}
