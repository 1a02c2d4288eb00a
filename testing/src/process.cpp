/*
 * Starts a child with its output on two pipes, then reads, ends and reaps it. The constructor
 * leaves the child's id in pid_ and the read ends in out_ and err_; when it can't start one, pid_
 * stays at or below zero and wait returns at once. read_line keeps bytes past its line in
 * pending_out_, which wait puts first in its result. Once wait or kill_now has reaped the child,
 * pid_ is -1 and no signal is sent again.
 */
#include "testing/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

extern char** environ;

namespace testing_support {

using namespace std::chrono_literals;

namespace {

std::vector<std::string> environment(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    if (auto eq = kv.find('='); eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : changes) {
    if (v.empty()) all.erase(k);
    else all[k] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// A bare program name is looked up on the PATH the child will see, as a shell would.
std::string program_path(const std::string& name, const std::vector<std::string>& env_text) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/bin:/bin";
  for (const auto& e : env_text)
    if (e.starts_with("PATH=")) path = e.substr(5);
  // An empty entry means the current directory: for "/a::/b" and name x this tries /a/x, ./x and
  // /b/x. The <= lets a trailing colon count as an empty entry too.
  for (std::size_t at = 0; at <= path.size();) {
    const auto end = std::min(path.find(':', at), path.size());
    const auto candidate = (end > at ? path.substr(at, end - at) : std::string(".")) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return name;
}

}  // namespace

Process::Process(std::vector<std::string> argv, const std::map<std::string, std::string>& env) {
  auto env_text = environment(env);
  if (argv.empty()) return;
  argv[0] = program_path(argv[0], env_text);
  int out[2], err[2];
  // The close-on-exec flag keeps these descriptors out of the new program; the copies dup2 makes
  // on 1 and 2 don't carry it.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  const pid_t test_pid = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The death signal covers only a parent that dies after this call, so the parent's id, taken
    // before the fork, is compared to catch one that died earlier.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test_pid) _exit(127);
    // Tests never feed standard input: a child waiting on it would wait for the deadline.
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    for (auto& e : env_text) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    // Reached only when execve fails, so the caller sees exit status 127 although started() was
    // true. _exit skips the exit handlers and stdio buffers copied from the test.
    _exit(127);
  }
  // While the parent held a write end, reading would never reach the end of output.
  close(out[1]);
  close(err[1]);
  if (pid_ < 0) {
    close(out[0]);
    close(err[0]);
    return;
  }
  out_ = out[0];
  err_ = err[0];
}

Process::~Process() {
  kill_now();
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void Process::kill_now() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at before the clock, so a line already held is returned even with a limit of zero.
    if (auto nl = pending_out_.find('\n'); nl != std::string::npos) {
      auto line = pending_out_.substr(0, nl);
      pending_out_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    auto n = read(out_, buf, sizeof buf);
    // An unfinished last line stays in pending_out_ for wait.
    if (n <= 0) return std::nullopt;
    pending_out_.append(buf, static_cast<size_t>(n));
  }
}

Exit Process::wait(std::chrono::milliseconds limit) {
  Exit result;
  result.out = std::exchange(pending_out_, {});
  if (pid_ <= 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string* sinks[] = {&result.out, &result.err};
  int fds[] = {out_, err_};
  // Both pipes are drained together, since a child blocked on one full pipe would never finish the
  // other.
  while (fds[0] >= 0 || fds[1] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a finished pipe is marked -1 in this local array; the
      // members keep theirs for the destructor to close.
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      auto n = read(fds[i], buf, sizeof buf);
      if (n > 0) sinks[i]->append(buf, static_cast<size_t>(n));
      else fds[i] = -1;
    }
  }
  if (fds[0] >= 0 || fds[1] >= 0) kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A signal, the deadline's kill included, gives -1; the output gathered until then is still
  // returned.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Exit run(std::vector<std::string> argv, std::chrono::milliseconds limit, const std::map<std::string, std::string>& env) {
  Process p(std::move(argv), env);
  return p.wait(limit);
}

}  // namespace testing_support
