#pragma once
// Runs the shell with the test pages and a set of test commands, until the page reports.
// The page asks for its scenario ("scenario"), runs it through window.shell and sends what
// it saw with "report", which ends the run.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"

namespace shell_test {

std::span<const shell::Asset> pages();

struct Harness {
  std::string scenario;
  std::string start_page = "index.html";
  std::string version = "1.0.0";
  std::string identifier = "test.shell.window";
  shell::SetupFn setup;        // runs inside the start-up callback, after the harness's own
  shell::CommandTable extra_commands;  // served besides the harness's own, granted like them
  int timeout_seconds = 30;
  bool devtools = false;  // as a development build: the web inspector may open

  // Filled during the run.
  shell::Json report;
  int spy_calls = 0;
  std::vector<std::chrono::steady_clock::time_point> echo_arrivals;
  std::optional<shell::Channel> held;
  std::optional<shell::Invoke> deferred;
  std::vector<std::jthread> senders;

  shell::Result<int> run();
};

}  // namespace shell_test
