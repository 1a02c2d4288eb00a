/*
 * Installs a release's .deb over a bundle that dpkg owns, by running the system's package tools as
 * child processes. install_package_as_administrator asks dpkg-query for the owner, stages a
 * checked copy of the archive, reads the copy's package name and version with dpkg-deb, and only
 * when both match starts apt-get on that same copy. All three tools go through run, which reports
 * a program's exit status as data and returns an error only when the program could not be started
 * or waited for. Callers must therefore test both the result and its status.
 */
#include "linux/updater/package.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "linux/updater/staged_copy.hpp"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// A program killed by a signal keeps -1, so a test against 0 treats it as failed.
struct Finished {
  int status = -1;  // the exit status; -1 when killed
  std::string out;  // standard output, when captured
};

// Runs a program as the helper's own child with a fixed environment: root must take nothing
// from whoever asked for the install. Standard input is empty; standard output is captured,
// or joins standard error (which pkexec passes back to the app) when not.
Result<Finished> run(const std::vector<std::string>& args, bool capture) {
  static constexpr std::array kEnvironment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive",
                                           "LC_ALL=C.UTF-8"};
  std::vector<char*> env;
  for (const char* e : kEnvironment) env.push_back(const_cast<char*>(e));
  env.push_back(nullptr);
  // These pointers borrow from args, which outlives the spawn; posix_spawn takes char* but does
  // not change the text.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2];
  // With O_CLOEXEC the child keeps no stray pipe end. adddup2 gives it a descriptor 1 that stays
  // open across exec.
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected("cannot run " + args[0] + ": " + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, capture ? out[1] : 2, 1);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] has to be a full path. It returns the error
  // number instead of setting errno, hence strerror(spawned) below.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading, or read would never see the end of the
  // output.
  close(out[1]);
  Finished done;
  char buffer[4096];
  // Reading goes on after 64 KiB are kept and drops the rest; stopping would let the child block
  // on a full pipe and waitpid hang. Without capture the child holds no write end once it runs, so
  // the loop ends early and waitpid does the waiting.
  for (ssize_t n; spawned == 0 && ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR));)
    if (n > 0 && done.out.size() < 65536) done.out.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  if (spawned != 0) return std::unexpected("cannot run " + args[0] + ": " + std::strerror(spawned));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::unexpected("cannot wait for " + args[0] + ": " + std::strerror(errno));
  if (WIFEXITED(status)) done.status = WEXITSTATUS(status);
  return done;
}

// "Name: value" lines, as dpkg-deb --field prints several fields.
std::map<std::string, std::string> fields_of(const std::string& text) {
  // "Package: app\nVersion: 1.2.0\n" gives two entries. A line without ": " is skipped, and
  // emplace keeps the first of two equal names.
  std::map<std::string, std::string> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    if (const auto colon = line.find(": "); colon != std::string_view::npos)
      fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    pos = end + 1;
  }
  return fields;
}

bool is_debian_package(int fd) {
  // A .deb is an ar archive whose first member is named debian-binary, so this tells it from other
  // ar files, which install_package's shorter test lets through.
  static constexpr std::string_view kMagic = "!<arch>\ndebian-binary";
  char head[kMagic.size()];
  return pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && std::string_view(head, sizeof head) == kMagic;
}

}  // namespace

std::string debian_version(std::string_view version) {
  std::string out(version);
  const auto build = out.find('+');
  const auto pre = out.find('-');
  // Only a hyphen before the build part starts a pre-release, and only that first one changes:
  // "1.0.0-rc.1+b-2" becomes "1.0.0~rc.1+b-2", while "1.0.0+b-2" stays as it is. Without a "+",
  // build is npos and larger than any position.
  if (pre != std::string::npos && pre < build) out[pre] = '~';
  return out;
}

Result<std::string> bundle_owner(const fs::path& bundle) {
  const auto marker = (bundle / std::string(kBundleMarker)).string();
  auto found = run({"/usr/bin/dpkg-query", "--search", marker}, true);
  if (!found) return std::unexpected(found.error());
  // "<package>: <path>", one line for a file one package owns.
  const auto suffix = ": " + marker + "\n";
  const auto& out = found->out;
  // For "app: /opt/App/.bundle\n" the text before the suffix is "app". The first newline must be
  // the last character, which rules out several lines, and a comma or space before the suffix
  // rules out "app, other: ..." and dpkg's diversion lines.
  if (found->status != 0 || out.size() <= suffix.size() || !out.ends_with(suffix) ||
      out.find('\n') != out.size() - 1 || out.find_first_of(", ") < out.size() - suffix.size())
    return std::unexpected(bundle.string() + " was not installed by one Debian package");
  return out.substr(0, out.size() - suffix.size());
}

Result<void> install_package_as_administrator(int archive_fd, const fs::path& bundle, const Sha256& expected,
                                              std::string_view version,
                                              const std::function<void(InstallStep)>& on_step) {
  // The owner comes from dpkg's database before the archive is looked at, so the archive's own
  // package name is compared with it and never taken on trust.
  auto owner = bundle_owner(bundle);
  if (!owner) return std::unexpected(owner.error());
  // apt-get takes a local package only by a path ending in ".deb".
  auto copy = stage_verified_copy(archive_fd, bundle, expected, *owner + ".deb");
  if (!copy) return std::unexpected(copy.error());
  if (!is_debian_package((*copy)->fd())) return std::unexpected(std::string(kNotAPackage));

  // copy must live until apt-get has ended, since its destructor deletes the file this path names.
  const auto& deb = (*copy)->file();
  auto read = run({"/usr/bin/dpkg-deb", "--field", deb.string(), "Package", "Version"}, true);
  if (!read) return std::unexpected(read.error());
  if (read->status != 0) return std::unexpected(std::string(kNotAPackage));
  const auto fields = fields_of(read->out);
  // A missing field reads as "none", which then fails the comparison and shows up in the message.
  const auto field = [&](const std::string& name) { return fields.contains(name) ? fields.at(name) : "none"; };
  if (field("Package") != *owner)
    return std::unexpected("the update is the package " + field("Package") + ", not " + *owner + ", which installed " +
                           bundle.string());
  if (field("Version") != debian_version(version))
    return std::unexpected("the update is version " + field("Version") + " of " + *owner + ", not the release's version " +
                           debian_version(version));
  if (on_step) on_step(InstallStep::unpacked);

  // The release's version was chosen by the check, a downgrade included when the page allowed it.
  auto installed = run({"/usr/bin/apt-get", "install", "--yes", "--quiet", "--no-install-recommends",
                        "--allow-downgrades", deb.string()},
                       false);
  if (!installed) return std::unexpected(installed.error());
  if (installed->status != 0)
    return std::unexpected("apt-get could not install " + *owner + " " + field("Version") + " (exit status " +
                           std::to_string(installed->status) + ")");
  // The staging directory still exists at this point, so the caller reports cleaned after this
  // function has returned.
  if (on_step) on_step(InstallStep::swapped);
  return {};
}

}  // namespace shell::updater
