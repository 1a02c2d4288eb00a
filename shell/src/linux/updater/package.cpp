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


namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// A program killed by a signal keeps -1, so a test against 0 treats it as failed.
struct Finished {
  int status = -1;  // the exit status; -1 when killed
  std::string out;  // standard output, when captured
};

// Runs a program as the helper's own child with a fixed environment: root must take nothing
// from whoever asked for the install. Standard input is empty; standard output is captured
// (and standard error dropped: the helper says what the outcome means), or both join the
// helper's standard error (which pkexec passes back to the app) when not. The child works in
// cwd_fd when one is given, so the paths it is handed need not pass through any other
// directory.
Result<Finished> run(const std::vector<std::string>& args, bool capture, int cwd_fd = -1) {
  static constexpr std::array kEnvironment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive",
                                           "LC_ALL=C.UTF-8"};
  std::vector<char*> env;
  for (const char* e : kEnvironment) env.push_back(const_cast<char*>(e));
  env.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected("cannot run " + args[0] + ": " + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, capture ? out[1] : 2, 1);
  if (capture) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (cwd_fd >= 0) posix_spawn_file_actions_addfchdir_np(&actions, cwd_fd);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  Finished done;
  char buffer[4096];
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

Result<void> install_package_as_administrator(const fs::path& bundle, int dir_fd, const std::string& name, int deb_fd,
                                              const HelperCommand& command,
                                              const std::function<void(InstallStep)>& on_step) {
  if (!is_debian_package(deb_fd)) return std::unexpected(std::string(kNotAPackage));
  auto owner = bundle_owner(bundle);
  if (!owner) return std::unexpected(owner.error());

  // apt-get takes a local package only by a path with a "/" that ends in ".deb".
  const auto deb = "./" + name;
  auto read = run({"/usr/bin/dpkg-deb", "--field", deb, "Package", "Version"}, true, dir_fd);
  if (!read) return std::unexpected(read.error());
  if (read->status != 0) return std::unexpected(std::string(kNotAPackage));
  const auto fields = fields_of(read->out);
  const auto field = [&](const std::string& key) { return fields.contains(key) ? fields.at(key) : "none"; };
  const auto version = debian_version(to_string(command.release));
  if (field("Package") != *owner)
    return std::unexpected("the update is the package " + field("Package") + ", not " + *owner + ", which installed " +
                           bundle.string());
  if (field("Version") != version)
    return std::unexpected("the update is version " + field("Version") + " of " + *owner +
                           ", not the release's version " + version);
  if (on_step) on_step(InstallStep::unpacked);

  std::vector<std::string> apt{"/usr/bin/apt-get", "install", "--yes", "--quiet", "--no-install-recommends"};
  if (command.verb == kDowngradeVerb) apt.emplace_back("--allow-downgrades");
  apt.push_back(deb);
  auto installed = run(apt, false, dir_fd);
  if (!installed) return std::unexpected(installed.error());
  if (installed->status != 0)
    return std::unexpected("apt-get could not install " + *owner + " " + version + " (exit status " +
                           std::to_string(installed->status) + ")");
  if (on_step) on_step(InstallStep::swapped);
  return {};
}

}  // namespace shell::updater
