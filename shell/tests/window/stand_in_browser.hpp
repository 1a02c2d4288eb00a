#pragma once
// The desktop's default browser, as GIO finds it, replaced for this process: a desktop entry for
// x-scheme-handler/http(s) in a private XDG_DATA_HOME, made the default in a private
// XDG_CONFIG_HOME, whose program appends each URL it is given to a file. Set up before GTK
// starts, since GLib reads those directories once.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.hpp"

namespace shell_test {

class StandInBrowser {
 public:
  StandInBrowser() {
    namespace fs = std::filesystem;
    const auto& root = dir_.path();
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "config");
    const auto program = root / "browser.sh";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    std::ofstream(root / "data/applications/stand-in-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << program.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
           "x-scheme-handler/https=stand-in-browser.desktop\n";
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }

  // The URLs the browser was given, waiting up to `patience` for at least `count` of them (the
  // program runs in its own process, a little after the launch).
  std::vector<std::string> opened(std::size_t count = 1, std::chrono::seconds patience = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
      std::vector<std::string> urls;
      std::ifstream in(opened_file());
      for (std::string line; std::getline(in, line);) urls.push_back(line);
      if (urls.size() >= count || std::chrono::steady_clock::now() > until) return urls;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  std::filesystem::path opened_file() const { return dir_.path() / "opened.txt"; }
  testing_support::TempDir dir_{"shell-browser"};
};

}  // namespace shell_test
