// Replacing an installed bundle: the swap, its failures, a crash at any moment, and the
// administrator path for a bundle in a directory the user cannot write.
#include "linux/updater/install.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "support.hpp"
#include "tar_builder.hpp"

namespace shell::updater {
namespace {

using updater_test::error_of;
using updater_test::read_file;
using updater_test::TarEntry;
using updater_test::TempDir;
namespace fs = std::filesystem;

// Path -> what is there, links not followed: two bundles are the same when these match.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root) {
  Snapshot out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir";
    else out[rel] = "file:" + read_file(it->path());
  }
  return out;
}

std::vector<TarEntry> version_entries(const std::string& version, int extra_files) {
  auto entries = updater_test::bundle_entries("Halvorine", version);
  entries.push_back({"Halvorine/lib/", TarEntry::dir, "", 0755});
  for (int i = 0; i < extra_files; ++i)
    entries.push_back({"Halvorine/lib/part" + std::to_string(i), TarEntry::file, std::string(2000, char('a' + i % 26)) + version});
  entries.push_back({"Halvorine/lib/current", TarEntry::symlink, "part0"});
  return entries;
}

// An installed bundle `parent/Halvorine` at version "old" and an archive of version "new".
struct Installed {
  explicit Installed(int extra_files = 20, const std::string& bundle_name = "Halvorine") {
    fs::create_directory(tmp / "apps");
    bundle = tmp / "apps" / bundle_name;
    updater_test::write_tar_gz(tmp / "old.tar.gz", version_entries("old", extra_files));
    updater_test::write_tar_gz(tmp / "new.tar.gz", version_entries("new", extra_files));
    // The installed bundle is the old archive unpacked; the expected states come from both.
    EXPECT_EQ(error_of(install_to(tmp / "old.tar.gz", tmp / "old")), "<ok>");
    EXPECT_EQ(error_of(install_to(tmp / "new.tar.gz", tmp / "new")), "<ok>");
    fs::copy(tmp / "old", bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    old_state = snapshot(bundle);
    new_state = snapshot(tmp / "new");
  }

  // Unpacks an archive with the installer into a fresh bundle directory of its own.
  static Result<void> install_to(const fs::path& archive, const fs::path& dir) {
    fs::create_directory(dir);
    return install(archive, dir, {});
  }

  static Result<void> install(const fs::path& archive, const std::optional<fs::path>& bundle, const InstallOptions& o) {
    const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    auto r = install_bundle(fd, bundle, o);
    close(fd);
    return r;
  }

  std::string state() const {
    const auto now = snapshot(bundle);
    return now == old_state ? "old" : now == new_state ? "new" : "broken";
  }

  // Everything beside the bundle, which after an install or a clean-up must be nothing.
  std::vector<std::string> beside() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(bundle.parent_path()))
      if (e.path() != bundle) out.push_back(e.path().filename().string());
    return out;
  }

  TempDir tmp;
  fs::path bundle;
  Snapshot old_state, new_state;
};

TEST(Install, SwapsInTheNewBundleAndLeavesNothingBeside) {
  Installed s;
  ASSERT_EQ(s.state(), "old");
  std::vector<InstallStep> steps;
  InstallOptions o;
  o.on_step = [&](InstallStep st) { steps.push_back(st); };
  auto r = Installed::install(s.tmp / "new.tar.gz", s.bundle, o);
  ASSERT_EQ(error_of(r), "<ok>");
  EXPECT_EQ(s.state(), "new");
  EXPECT_EQ(s.beside(), std::vector<std::string>{});
  EXPECT_EQ(steps, (std::vector<InstallStep>{InstallStep::unpacked, InstallStep::swapped, InstallStep::cleaned}));

  // A path written with a trailing slash names the same bundle.
  ASSERT_EQ(error_of(Installed::install(s.tmp / "old.tar.gz", s.bundle.string() + "/", {})), "<ok>");
  EXPECT_EQ(s.state(), "old");
  EXPECT_EQ(s.beside(), std::vector<std::string>{});
}

TEST(Install, ADevelopmentRunHasNoBundleToReplace) {
  TempDir tmp;
  updater_test::write_tar_gz(tmp / "new.tar.gz", version_entries("new", 1));
  EXPECT_EQ(error_of(Installed::install(tmp / "new.tar.gz", std::nullopt, {})), kNoBundle);
  EXPECT_EQ(error_of(Installed::install(tmp / "new.tar.gz", fs::path(), {})), kNoBundle);
}

TEST(Install, AFailureLeavesTheOldBundleInPlace) {
  Installed s;
  auto not_a_bundle = version_entries("new", 1);
  std::erase_if(not_a_bundle, [](const TarEntry& e) { return e.name.ends_with("/.bundle"); });
  updater_test::write_tar_gz(s.tmp / "not-a-bundle.tar.gz", not_a_bundle);
  auto hostile = version_entries("new", 3);
  hostile.push_back({"Halvorine/lib/escape", TarEntry::symlink, "../../../etc"});
  updater_test::write_tar_gz(s.tmp / "hostile.tar.gz", hostile);
  updater_test::write_file(s.tmp / "garbage.tar.gz", "garbage");
  const struct {
    const char* archive;
    const char* error_prefix;
  } cases[] = {
      {"not-a-bundle.tar.gz", "the update archive does not hold a bundle (no .bundle marker)"},
      {"hostile.tar.gz", "unsafe entry \"Halvorine/lib/escape\" in the update archive: "},
      {"garbage.tar.gz", "the update archive could not be unpacked: "},
  };
  for (const auto& c : cases) {
    const auto error = error_of(Installed::install(s.tmp / c.archive, s.bundle, {}));
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << c.archive << ": " << error;
    EXPECT_EQ(s.state(), "old") << c.archive;
    EXPECT_EQ(s.beside(), std::vector<std::string>{}) << c.archive;
  }
  EXPECT_EQ(error_of(Installed::install(s.tmp / "new.tar.gz", s.tmp / "apps/missing", {})).rfind("cannot find the installed bundle ", 0), 0u);
}

// Runs the install in a child and kills it with SIGKILL, either when it reports `step` or
// after `delay`; returns once the child is gone.
void install_and_kill(const Installed& s, std::optional<InstallStep> step, std::chrono::microseconds delay) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstallOptions o;
    if (step) o.on_step = [&](InstallStep st) { if (st == *step) raise(SIGKILL); };
    static_cast<void>(Installed::install(s.tmp / "new.tar.gz", s.bundle, o));
    _exit(0);
  }
  if (!step) {
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST(Install, AKillAtAnyMomentLeavesACompleteBundle) {
  for (auto step : {InstallStep::unpacked, InstallStep::swapped, InstallStep::cleaned}) {
    Installed s;
    install_and_kill(s, step, {});
    EXPECT_EQ(s.state(), step == InstallStep::unpacked ? "old" : "new") << int(step);
    EXPECT_EQ(clean_install_leftovers(s.bundle), step == InstallStep::cleaned ? 0u : 1u) << int(step);
    EXPECT_EQ(s.beside(), std::vector<std::string>{}) << int(step);
  }

  // Kills at random moments across a whole install, including mid-unpack and mid-removal.
  Installed timing(200);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(error_of(Installed::install(timing.tmp / "new.tar.gz", timing.bundle, {})), "<ok>");
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(12345);
  std::map<std::string, int> seen;
  for (int i = 0; i < 20; ++i) {
    Installed s(200);
    install_and_kill(s, std::nullopt, std::chrono::microseconds(random() % (full.count() + 1)));
    const auto state = s.state();
    ++seen[state];
    ASSERT_NE(state, "broken") << "iteration " << i;
    clean_install_leftovers(s.bundle);
    EXPECT_EQ(s.beside(), std::vector<std::string>{});
    // Whatever the kill left, the next install completes.
    if (state == "old") {
      EXPECT_EQ(error_of(Installed::install(s.tmp / "new.tar.gz", s.bundle, {})), "<ok>");
      EXPECT_EQ(s.state(), "new");
    }
  }
  std::cout << "states after a kill: old " << seen["old"] << ", new " << seen["new"] << "\n";
}

TEST(Install, QuotesEveryPathForTheShell) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/opt/Halvorine", "'/opt/Halvorine'"},
      {"/opt/it's here", R"('/opt/it'\''s here')"},
      {"''", R"(''\'''\''')"},
      {"$(rm -rf ~) `x` \"q\" \\", R"('$(rm -rf ~) `x` "q" \')"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.in), c.out) << c.in;
}

// The administrator command itself, run by /bin/sh in a directory the test may write, with
// `mv` replaced by a wrapper that fails on its n-th call: whichever step fails, the bundle
// path holds the old or the new bundle and no copy is left beside it.
TEST(Install, TheAdministratorCommandKeepsTheOldBundleUntilTheNewOneIsIn) {
  const struct {
    const char* what;
    int failing_mv;  // 0: none
    bool copy_fails;
    bool succeeds;
    const char* state;
  } cases[] = {
      {"all steps work", 0, false, true, "new"},
      {"copy fails", 0, true, false, "old"},
      {"moving the old bundle aside fails", 1, false, false, "old"},
      {"moving the new bundle in fails", 2, false, false, "old"},
  };
  for (const auto& c : cases) {
    Installed s(3, "it's here");
    const auto unpacked = s.tmp / "unpacked dir";
    fs::copy(s.tmp / "new", unpacked, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    if (c.copy_fails) fs::remove_all(unpacked);
    fs::create_directory(s.tmp / "shim");
    updater_test::write_file(s.tmp / "shim/mv", R"(#!/bin/sh
n=$(($(cat "$0.count" 2>/dev/null || echo 0) + 1))
echo $n > "$0.count"
[ $n -eq )" + std::to_string(c.failing_mv) + R"( ] && exit 1
exec /bin/mv "$@"
)");
    fs::permissions(s.tmp / "shim/mv", fs::perms(0755));
    const auto parent = s.bundle.parent_path();
    const auto command = privileged_swap_command(unpacked, s.bundle, parent / ".it's here.update-new1",
                                                 parent / ".it's here.update-old1");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("PATH", ((s.tmp / "shim").string() + ":/usr/bin:/bin").c_str(), 1);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, c.succeeds) << c.what;
    EXPECT_EQ(s.state(), c.state) << c.what;
    EXPECT_EQ(s.beside(), std::vector<std::string>{}) << c.what;
  }
}

// As root, the install drops to an unprivileged user in a child, so the bundle's directory
// (root's) is not writable; the stand-in for pkexec runs the command as root with /bin/sh.
// polkit needs an agent and a password, which a test cannot give.
TEST(Install, AnUnwritableDirectoryGoesThroughTheAdministratorCommand) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as both the user and the administrator";
  for (bool cancelled : {false, true}) {
    Installed s(5, "Hal 'vo' rine");
    fs::permissions(s.tmp.path(), fs::perms(0755));
    fs::permissions(s.bundle.parent_path(), fs::perms(0755));
    fs::create_directory(s.tmp / "scratch");
    fs::permissions(s.tmp / "scratch", fs::perms(0777));
    std::string command_seen;

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Keep root as the saved id so the stand-in can take it back.
      if (setresgid(65534, 65534, 0) != 0 || setresuid(65534, 65534, 0) != 0) _exit(3);
      InstallOptions o;
      o.scratch_dir = s.tmp / "scratch";
      o.privileged = [&](const std::string& command) -> Result<void> {
        if (cancelled) return std::unexpected(std::string("dismissed"));
        const pid_t child = fork();
        if (child == 0) {
          if (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0) _exit(4);
          execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
          _exit(5);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("failed"));
        return {};
      };
      const auto r = Installed::install(s.tmp / "new.tar.gz", s.bundle, o);
      const auto text = error_of(r);
      updater_test::write_file(s.tmp / "scratch/result", text);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto result = read_file(s.tmp / "scratch/result");
    if (cancelled) {
      EXPECT_EQ(result, kPrivilegedMoveFailed);
      EXPECT_EQ(s.state(), "old");
    } else {
      EXPECT_EQ(result, "<ok>");
      EXPECT_EQ(s.state(), "new");
      struct stat st {};
      ASSERT_EQ(stat((s.bundle / "bin/app").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << "the copy belongs to the administrator, not to the user who asked";
    }
    EXPECT_EQ(s.beside(), std::vector<std::string>{});
    for (auto& e : fs::directory_iterator(s.tmp / "scratch"))
      EXPECT_EQ(e.path().filename(), "result") << "scratch space is emptied";
  }
}

}  // namespace
}  // namespace shell::updater
