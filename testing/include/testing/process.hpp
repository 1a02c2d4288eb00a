#pragma once
// A child process with its standard output and error captured, ended when the handle goes, and
// when the test process itself dies (it must never leave an instance of the app behind).

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Exit {
  int status = -1;  // exit status, or -1 when killed by a signal or the deadline
  std::string out, err;
};

class Process {
 public:
  // `argv[0]` is the program's path, or a name looked up on PATH. `env` entries override the
  // inherited environment; an empty value removes the variable. Standard input is /dev/null.
  Process(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Ends the process at once, as a crash would.
  void kill_now();
  // The next line of standard output, or nothing once the deadline passes or output ends.
  // What follows the line stays for wait().
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // Collects output until the process ends or the deadline passes (then it is killed).
  Exit wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string pending_out_;
};

// Runs a program to its end (killed at the deadline) and returns what it printed.
Exit run(std::vector<std::string> argv, std::chrono::milliseconds limit,
         const std::map<std::string, std::string>& env = {});

}  // namespace testing_support
