// shell_page_api_gen: writes the typed page client (page_api.hpp) for a command model.
//
//   shell_page_api_gen MODEL.json PACKAGE_NAME OUT_DIR
#include <filesystem>
#include <fstream>
#include <iostream>

#include "page_api.hpp"

// Exit status is 2 for a wrong argument count and 1 for any later failure.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " MODEL.json PACKAGE_NAME OUT_DIR\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  // With exceptions off, bad text yields a discarded value instead of a throw.
  const auto model = page_api::Json::parse(in, nullptr, false);
  if (model.is_discarded()) {
    std::cerr << argv[1] << ": not JSON\n";
    return 1;
  }
  try {
    std::filesystem::create_directories(argv[3]);
    // The whole package is built in memory before the first file is opened, so a throw from emit
    // leaves existing files untouched.
    for (const auto& [name, text] : page_api::emit(model, argv[2])) {
      std::ofstream out(std::filesystem::path(argv[3]) / name);
      out << text;
      // Flushing first brings out buffered write errors; a failed open shows here too.
      if (!out.flush()) {
        std::cerr << "cannot write " << name << "\n";
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
