#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "linux/updater/install.hpp"

extern char** environ;

namespace shell::updater {

PrivilegedRunner pkexec_runner() {
  return [](const std::string& command) -> Result<void> {
    // Absolute paths: the command runs as root, so nothing may come from PATH.
    std::string argv0 = "/usr/bin/pkexec", sh = "/bin/sh", dash_c = "-c", text = command;
    char* argv[] = {argv0.data(), sh.data(), dash_c.data(), text.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv0.c_str(), nullptr, nullptr, argv, environ) != 0)
      return std::unexpected(std::string(kPrivilegedMoveFailed));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return std::unexpected(std::string(kPrivilegedMoveFailed));
    // 126: the user dismissed the prompt; 127: not authorised; others: the command failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string(kPrivilegedMoveFailed));
    return {};
  };
}

}  // namespace shell::updater
