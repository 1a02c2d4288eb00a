/*
 * Runs a command through pkexec and turns its outcome into a Result. The runner starts the program
 * with the archive as standard input, collects its standard error through a pipe until that
 * closes, and then waits for the exit status. The helper prints its reason last, so the last line
 * of that text becomes the error's detail.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "linux/updater/install.hpp"

extern char** environ;

namespace shell::updater {
namespace {

// The last non-empty line of text.
std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // "warning\ndisk full\n\n" gives "disk full"; text without a newline is returned whole.
  const auto nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

}  // namespace

PrivilegedRunner pkexec_runner(std::filesystem::path program) {
  return [program = std::move(program)](const std::vector<std::string>& args, int stdin_fd) -> Result<void> {
    const auto failed = [](const std::string& why) {
      return std::unexpected(why.empty() ? std::string(kPrivilegedMoveFailed) : std::string(kPrivilegedMoveFailed) + ": " + why);
    };
    // Absolute paths: the program runs as root, so nothing may come from PATH.
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers reach into argv_text, which must not change from here until the spawn.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return failed("");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, the read loop below would never end.
    close(err[1]);
    std::string text;
    char buffer[4096];
    // Text beyond 64 KiB is read and dropped, so a talkative program cannot block on a full pipe.
    for (ssize_t n; spawned == 0 && ((n = read(err[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR));)
      if (n > 0 && text.size() < 65536) text.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    if (spawned != 0) return failed("");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return failed("");
    // Success needs a normal exit with 0; death by a signal falls through to the error.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // 126: the user dismissed the prompt; 127: not authorised. Otherwise the helper says why.
    const bool declined = WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127);
    return failed(declined ? "" : last_line(text));
  };
}

}  // namespace shell::updater
