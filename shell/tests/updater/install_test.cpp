// Replacing an installed bundle: the swap, its failures, a crash at any moment, and the
// administrator path (the bundle's helper run as root) for a bundle the user cannot replace.
#include "linux/updater/install.hpp"
#include "linux/updater/package.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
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

constexpr uid_t kUser = 65534;  // nobody: the user who runs the application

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

std::vector<TarEntry> version_entries(const std::string& version, int extra_files, char filler = 'a') {
  auto entries = updater_test::bundle_entries("Halvorine", version);
  entries.push_back({"Halvorine/lib/", TarEntry::dir, "", 0755});
  for (int i = 0; i < extra_files; ++i)
    entries.push_back({"Halvorine/lib/part" + std::to_string(i), TarEntry::file,
                       std::string(2000, char(filler + i % 26)) + version});
  entries.push_back({"Halvorine/lib/current", TarEntry::symlink, "part0"});
  return entries;
}

Sha256 sha256_of(const std::string& bytes) {
  Sha256 out{};
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

// An archive file opened for an install, as the download leaves it: verified as `version`,
// with the hash of its bytes at that moment.
struct OpenArchive {
  OpenArchive(const fs::path& path, const std::string& version)
      : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)), archive{fd, version, sha256_of(read_file(path))} {}
  ~OpenArchive() { close(fd); }
  int fd;
  VerifiedArchive archive;
};

Result<void> install(const fs::path& archive, const std::string& version, const std::optional<fs::path>& bundle,
                     const InstallOptions& o) {
  OpenArchive a(archive, version);
  return install_bundle(a.archive, bundle, o);
}

// An installed bundle `parent/Halvorine` at 0.1.4 and an archive of 0.1.5.
struct Installed {
  explicit Installed(int extra_files = 20, const std::string& bundle_name = "Halvorine") {
    fs::create_directory(tmp / "apps");
    bundle = tmp / "apps" / bundle_name;
    updater_test::write_tar_gz(tmp / "old.tar.gz", version_entries("0.1.4", extra_files));
    updater_test::write_tar_gz(tmp / "new.tar.gz", version_entries("0.1.5", extra_files));
    // The installed bundle is the old archive unpacked; the expected states come from both.
    EXPECT_EQ(error_of(install_to(tmp / "old.tar.gz", "0.1.4", tmp / "old")), "<ok>");
    EXPECT_EQ(error_of(install_to(tmp / "new.tar.gz", "0.1.5", tmp / "new")), "<ok>");
    fs::copy(tmp / "old", bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    old_state = snapshot(bundle);
    new_state = snapshot(tmp / "new");
  }

  // Unpacks an archive with the installer into a fresh bundle directory of its own.
  static Result<void> install_to(const fs::path& archive, const std::string& version, const fs::path& dir) {
    fs::create_directory(dir);
    updater_test::write_file(dir / ".bundle", "com.example.test " + version + "\n");
    return install(archive, version, dir, {});
  }

  Result<void> install_new(const InstallOptions& o = {}) const { return install(tmp / "new.tar.gz", "0.1.5", bundle, o); }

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

  // The bundle's directory and everything in it owned by root and writable only by root,
  // as a system-wide install is; the test's user can read but not change it.
  void make_system_wide() const {
    for (const auto& p : {tmp.path(), tmp / "new.tar.gz"}) fs::permissions(p, fs::perms(0755));
    fs::permissions(tmp / "new.tar.gz", fs::perms(0644));
    fs::permissions(bundle.parent_path(), fs::perms(0755));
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
  ASSERT_EQ(error_of(s.install_new(o)), "<ok>");
  EXPECT_EQ(s.state(), "new");
  EXPECT_EQ(s.beside(), std::vector<std::string>{});
  EXPECT_EQ(steps, (std::vector<InstallStep>{InstallStep::unpacked, InstallStep::swapped, InstallStep::cleaned}));

  // A path written with a trailing slash names the same bundle; a leading "v" names the same version.
  ASSERT_EQ(error_of(install(s.tmp / "old.tar.gz", "v0.1.4", s.bundle.string() + "/", {})), "<ok>");
  EXPECT_EQ(s.state(), "old");
  EXPECT_EQ(s.beside(), std::vector<std::string>{});
}

TEST(Install, ADevelopmentRunHasNoBundleToReplace) {
  TempDir tmp;
  updater_test::write_tar_gz(tmp / "new.tar.gz", version_entries("0.1.5", 1));
  EXPECT_EQ(error_of(install(tmp / "new.tar.gz", "0.1.5", std::nullopt, {})), kNoBundle);
  EXPECT_EQ(error_of(install(tmp / "new.tar.gz", "0.1.5", fs::path(), {})), kNoBundle);
}

TEST(Install, AFailureLeavesTheOldBundleInPlace) {
  Installed s;
  auto not_a_bundle = version_entries("0.1.5", 1);
  std::erase_if(not_a_bundle, [](const TarEntry& e) { return e.name.ends_with("/.bundle"); });
  updater_test::write_tar_gz(s.tmp / "not-a-bundle.tar.gz", not_a_bundle);
  auto hostile = version_entries("0.1.5", 3);
  hostile.push_back({"Halvorine/lib/escape", TarEntry::symlink, "../../../etc"});
  updater_test::write_tar_gz(s.tmp / "hostile.tar.gz", hostile);
  updater_test::write_file(s.tmp / "garbage.tar.gz", "garbage");
  auto unmarked = version_entries("0.1.5", 1);
  for (auto& e : unmarked)
    if (e.name.ends_with("/.bundle")) e.data = "\n";
  updater_test::write_tar_gz(s.tmp / "unmarked.tar.gz", unmarked);
  const struct {
    const char* archive;
    const char* version;  // what the release says it is
    std::string error_prefix;
  } cases[] = {
      {"not-a-bundle.tar.gz", "0.1.5", "the update archive does not hold a bundle (no .bundle marker)"},
      {"hostile.tar.gz", "0.1.5", "unsafe entry \"Halvorine/lib/escape\" in the update archive: "},
      {"garbage.tar.gz", "0.1.5", "the update archive could not be unpacked: "},
      // An older signed bundle served as a newer release, or the same one served as another.
      {"old.tar.gz", "0.1.5", "the update archive holds version 0.1.4, not the release's version 0.1.5"},
      {"new.tar.gz", "0.1.6", "the update archive holds version 0.1.5, not the release's version 0.1.6"},
      {"new.tar.gz", "0.1.5+build.2", "the update archive holds version 0.1.5, not the release's version 0.1.5+build.2"},
      {"unmarked.tar.gz", "0.1.5", "the update archive holds version none, not the release's version 0.1.5"},
  };
  for (const auto& c : cases) {
    const auto error = error_of(install(s.tmp / c.archive, c.version, s.bundle, {}));
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << c.archive << ": " << error;
    EXPECT_EQ(s.state(), "old") << c.archive;
    EXPECT_EQ(s.beside(), std::vector<std::string>{}) << c.archive;
  }
  EXPECT_EQ(error_of(install(s.tmp / "new.tar.gz", "0.1.5", s.tmp / "apps/missing", {})).rfind("cannot find the installed bundle ", 0), 0u);
}

// Runs `body` in a child as the test's unprivileged user, with root kept as the saved id so a
// stand-in for pkexec can take it back; returns what body returned.
std::string as_user(const std::function<std::string()>& body) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (setresgid(kUser, kUser, 0) != 0 || setresuid(kUser, kUser, 0) != 0) _exit(3);
    const auto text = body();
    if (write(out[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(4);
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the user's child failed";
  return text;
}

// A stand-in for pkexec: runs the helper as root with the archive as its standard input. polkit
// needs an agent and a password, which a test cannot give. `feed`, when set, is given a pipe
// to write the archive into instead, and the helper's pid.
struct StandIn {
  bool declined = false;
  std::function<void(int pipe_in, pid_t helper)> feed;
  std::function<void()> before;  // as the user, just before the helper starts

  PrivilegedRunner runner() const {
    return [self = *this](const std::vector<std::string>& argv, int stdin_fd) -> Result<void> {
      const auto& [declined, feed, before] = self;
      if (before) before();
      if (declined) return std::unexpected(std::string(kPrivilegedMoveFailed));
      int in[2] = {-1, -1}, err[2];
      if ((feed && pipe(in) != 0) || pipe(err) != 0) return std::unexpected(std::string("pipe"));
      const pid_t child = fork();
      if (child == 0) {
        if (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0) _exit(4);
        dup2(feed ? in[0] : stdin_fd, 0);
        dup2(err[1], 2);
        if (feed) close(in[1]);  // or the helper never sees the archive's end
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(5);
      }
      close(err[1]);
      if (feed) {
        close(in[0]);
        feed(in[1], child);
        close(in[1]);
      }
      std::string text;
      char buffer[512];
      for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
      close(err[0]);
      int status = 0;
      waitpid(child, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return std::unexpected(std::string(kPrivilegedMoveFailed) + ": " + text);
    };
  }
};

InstallOptions with_helper(const StandIn& stand_in) {
  InstallOptions o;
  o.helper = UPDATE_HELPER;
  o.privileged = stand_in.runner();
  return o;
}

// Runs the install in a child and kills it with SIGKILL, either when it reports `step` or
// after `delay`; returns once the child is gone.
void install_and_kill(const Installed& s, std::optional<InstallStep> step, std::chrono::microseconds delay) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstallOptions o;
    if (step) o.on_step = [&](InstallStep st) { if (st == *step) raise(SIGKILL); };
    static_cast<void>(s.install_new(o));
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
  ASSERT_EQ(error_of(timing.install_new()), "<ok>");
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
      EXPECT_EQ(error_of(s.install_new()), "<ok>");
      EXPECT_EQ(s.state(), "new");
    }
  }
  std::cout << "states after a kill: old " << seen["old"] << ", new " << seen["new"] << "\n";
}

// Once the new bundle is in place the install has happened: an old bundle that cannot be
// removed (here a directory of root's inside the user's bundle) is left for the next start.
TEST(Install, AnOldBundleThatWillNotGoIsLeftForTheNextStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file the user cannot remove";
  Installed s(3);
  fs::permissions(s.tmp.path(), fs::perms(0755));
  for (auto it = fs::recursive_directory_iterator(s.tmp / "apps"); it != fs::recursive_directory_iterator(); ++it)
    lchown(it->path().c_str(), kUser, kUser);
  chown((s.tmp / "apps").c_str(), kUser, kUser);
  fs::create_directory(s.bundle / "locked");
  updater_test::write_file(s.bundle / "locked/f", "root's");
  s.old_state = snapshot(s.bundle);
  const auto result = as_user([&] { return error_of(s.install_new()); });
  EXPECT_EQ(result, "<ok>");
  EXPECT_EQ(s.state(), "new");
  ASSERT_EQ(s.beside().size(), 1u);
  EXPECT_EQ(clean_install_leftovers(s.bundle), 1u);
  EXPECT_EQ(s.beside(), std::vector<std::string>{});
}

// The privileged path, as root acting as both the user (in a child) and the administrator
// (the stand-in for pkexec running the real helper program).
class Privileged : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as both the user and the administrator";
  }

  // Installs the new archive as the user, through the helper; returns the error text.
  std::string install_as_user(const Installed& s, const StandIn& stand_in) {
    return as_user([&] { return error_of(s.install_new(with_helper(stand_in))); });
  }
};

TEST_F(Privileged, ABundleTheUserCannotReplaceIsInstalledByTheHelperAsRoot) {
  const struct {
    const char* what;
    bool parent_writable;  // else only the bundle itself is the administrator's
    bool declined;
    std::string result;
    const char* state;
  } cases[] = {
      {"a directory of root's", false, false, "<ok>", "new"},
      {"declined", false, true, std::string(kPrivilegedMoveFailed), "old"},
      {"a bundle of root's in the user's directory", true, false, "<ok>", "new"},
  };
  for (const auto& c : cases) {
    Installed s(5, "Hal 'vo' rine");
    s.make_system_wide();
    if (c.parent_writable) chown(s.bundle.parent_path().c_str(), kUser, kUser);
    StandIn stand_in;
    stand_in.declined = c.declined;
    EXPECT_EQ(install_as_user(s, stand_in), c.result) << c.what;
    EXPECT_EQ(s.state(), c.state) << c.what;
    EXPECT_EQ(s.beside(), std::vector<std::string>{}) << c.what;
    if (c.state == std::string("new")) {
      struct stat st {};
      ASSERT_EQ(stat((s.bundle / "bin/app").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << c.what << ": the copy belongs to the administrator, not to the user who asked";
      EXPECT_EQ(fs::status(s.bundle).permissions(), fs::perms(0755)) << c.what;
    }
  }
}

// What root installs is what was verified: the user's file may change after the check (by
// anything running as the user), but root hashes its own copy and installs only that.
TEST_F(Privileged, RootInstallsOnlyTheVerifiedBytes) {
  Installed s(50);
  s.make_system_wide();
  updater_test::write_tar_gz(s.tmp / "evil.tar.gz", version_entries("0.1.5", 50, 'A'));
  const auto evil = read_file(s.tmp / "evil.tar.gz");

  // Rewritten before the helper reads it: refused, the old bundle stays.
  {
    const auto copy = s.tmp / "download";
    fs::copy_file(s.tmp / "new.tar.gz", copy);
    chown(copy.c_str(), kUser, kUser);
    StandIn stand_in;
    stand_in.before = [&] { updater_test::write_file(copy, evil); };
    const auto result = as_user([&] {
      return error_of(install(copy, "0.1.5", s.bundle, with_helper(stand_in)));
    });
    EXPECT_EQ(result, std::string(kPrivilegedMoveFailed) + ": " + std::string(kArchiveChanged));
    EXPECT_EQ(s.state(), "old");
    EXPECT_EQ(s.beside(), std::vector<std::string>{});
    fs::remove(copy);
  }

  // Rewritten over and over while the helper runs, and the helper's own staging attacked:
  // whatever the timing, the bundle is the old one or exactly the signed new one.
  std::map<std::string, int> seen;
  for (int i = 0; i < 6; ++i) {
    const auto copy = s.tmp / "download";
    fs::copy_file(s.tmp / "new.tar.gz", copy, fs::copy_options::overwrite_existing);
    chown(copy.c_str(), kUser, kUser);
    std::atomic<bool> stop{false};
    std::atomic<int> staged_writes{0};
    const auto result = as_user([&] {
      // Verified as the signed bytes, before anything rewrites them.
      const auto good = read_file(s.tmp / "new.tar.gz");
      const int archive_fd = open(copy.c_str(), O_RDWR | O_CLOEXEC);
      const VerifiedArchive verified{archive_fd, "0.1.5", sha256_of(good)};
      std::thread racer([&] {
        std::mt19937 random(i);
        while (!stop) {
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
          const int fd = open(copy.c_str(), O_WRONLY);
          const auto& bytes = random() % 2 ? evil : good;
          if (fd >= 0) {
            static_cast<void>(pwrite(fd, bytes.data(), std::min(bytes.size(), good.size()), 0));
            close(fd);
          }
          std::error_code ec;
          for (auto& e : fs::directory_iterator(s.bundle.parent_path(), ec)) {
            const int f = open((e.path() / "bundle/bin/app").c_str(), O_WRONLY | O_TRUNC);
            if (f >= 0) ++staged_writes, close(f);
          }
        }
      });
      const auto r = error_of(install_bundle(verified, s.bundle, with_helper({})));
      close(archive_fd);
      stop = true;
      racer.join();
      return r;
    });
    const auto state = s.state();
    ++seen[state];
    EXPECT_TRUE(state == "new" ? result == "<ok>"
                               : result == std::string(kPrivilegedMoveFailed) + ": " + std::string(kArchiveChanged))
        << i << ": " << state << " after " << result;
    EXPECT_NE(state, "broken") << i;
    EXPECT_EQ(staged_writes, 0) << "the user wrote into root's staging";
    EXPECT_EQ(s.beside(), std::vector<std::string>{}) << i;
    if (state == "new") {
      // Back to the old version for the next round, as root.
      fs::remove_all(s.bundle);
      fs::copy(s.tmp / "old", s.bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  }
  std::cout << "racing rewrites: new " << seen["new"] << ", refused " << seen["old"] << "\n";
}

TEST_F(Privileged, TheHelperRefusesWhatItWasNotAskedFor) {
  Installed s(3);
  const auto helper = [&](const std::vector<std::string>& args, const fs::path& archive) {
    const int fd = open(archive.c_str(), O_RDONLY);
    auto r = install_as_administrator(args, fd);
    close(fd);
    return error_of(r);
  };
  OpenArchive a(s.tmp / "new.tar.gz", "0.1.5");
  auto args = helper_argv("install-update", s.bundle, a.archive);
  args.erase(args.begin());
  auto sha_of_old = helper_argv("install-update", s.bundle, OpenArchive(s.tmp / "old.tar.gz", "0.1.5").archive);
  sha_of_old.erase(sha_of_old.begin());
  fs::create_directory(s.tmp / "not-a-bundle");
  auto elsewhere = args;
  elsewhere[3] = (s.tmp / "not-a-bundle").string();
  EXPECT_EQ(helper(sha_of_old, s.tmp / "old.tar.gz"), "the update archive holds version 0.1.4, not the release's version 0.1.5");
  EXPECT_EQ(helper(args, s.tmp / "old.tar.gz"), kArchiveChanged);
  EXPECT_EQ(helper(elsewhere, s.tmp / "new.tar.gz"), (s.tmp / "not-a-bundle").string() + " is not a bundle (no .bundle marker)");
  EXPECT_EQ(helper({"--version", "0.1.5"}, s.tmp / "new.tar.gz").rfind("usage: install-update", 0), 0u);
  EXPECT_EQ(s.state(), "old");
  EXPECT_EQ(s.beside(), std::vector<std::string>{});
  EXPECT_EQ(helper(args, s.tmp / "new.tar.gz"), "<ok>");
  EXPECT_EQ(s.state(), "new");
}

// A bundle its Debian package installed is updated only by a package of its owner, and root
// is never asked for anything else.
TEST_F(Privileged, APackageInstallTakesOnlyTheOwnersPackage) {
  Installed s(3);
  updater_test::write_file(s.bundle / ".bundle", "com.example.test 0.1.4 deb\n");
  const auto installed = snapshot(s.bundle);
  int asked = 0;
  InstallOptions o = with_helper({});
  o.privileged = [&](const std::vector<std::string>&, int) -> Result<void> { return ++asked, Result<void>{}; };
  OpenArchive archive(s.tmp / "new.tar.gz", "0.1.5");
  EXPECT_EQ(error_of(install_package(archive.archive, s.bundle, o)), kNotAPackage);
  EXPECT_EQ(asked, 0) << "no prompt for a download the package manager cannot install";

  // Root's side, asked directly: this bundle is no package's, so nothing is installed.
  auto args = helper_argv("install-update", s.bundle, archive.archive);
  args.erase(args.begin());
  EXPECT_EQ(error_of(install_as_administrator(args, archive.fd)),
            s.bundle.string() + " was not installed by one Debian package");
  EXPECT_EQ(snapshot(s.bundle), installed);
  EXPECT_EQ(s.beside(), std::vector<std::string>{});
}

TEST(Install, APackagesVersionOrdersPreReleasesFirstAsReleasesDo) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.1.5", "0.1.5"}, {"1.0.0-rc.1", "1.0.0~rc.1"}, {"1.0.0-rc-2+b.1", "1.0.0~rc-2+b.1"}, {"1.0.0+b-1", "1.0.0+b-1"}};
  for (const auto& [release, package] : cases) EXPECT_EQ(debian_version(release), package) << release;
}

// The helper killed at any moment, mid-copy included: the bundle is the old or the new one,
// whole, and the next install (which removes the helper's leftovers) completes.
TEST_F(Privileged, AKilledHelperLeavesACompleteBundle) {
  const auto archive_bytes = [](const Installed& s) { return read_file(s.tmp / "new.tar.gz"); };
  std::map<std::string, int> seen;
  std::mt19937 random(777);
  Installed timing(200);
  timing.make_system_wide();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(install_as_user(timing, {}), "<ok>");
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  for (int i = 0; i < 12; ++i) {
    Installed s(200);
    s.make_system_wide();
    const auto bytes = archive_bytes(s);
    StandIn stand_in;
    const bool mid_copy = i == 0;
    stand_in.feed = [&](int pipe_in, pid_t helper) {
      // Half of the archive, then the kill; or all of it and a kill at a random moment.
      const auto n = mid_copy ? bytes.size() / 2 : bytes.size();
      for (std::size_t done = 0; done < n;) {
        const auto w = write(pipe_in, bytes.data() + done, n - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
      }
      if (!mid_copy) {
        close(pipe_in);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (full.count() + 1)));
      }
      // The kill comes from the administrator's side (the user cannot signal root's process).
      if (setresuid(-1, 0, -1) == 0) {
        kill(helper, SIGKILL);
        static_cast<void>(setresuid(-1, kUser, -1));
      }
    };
    const auto result = install_as_user(s, stand_in);
    const auto state = s.state();
    ++seen[state];
    ASSERT_NE(state, "broken") << i << " after " << result;
    if (mid_copy) {
      EXPECT_EQ(state, "old");
    }
    // The next install, by the helper as root, clears what the killed one left.
    if (state == "old") {
      EXPECT_EQ(install_as_user(s, {}), "<ok>") << i;
      EXPECT_EQ(s.state(), "new") << i;
    }
    clean_install_leftovers(s.bundle);
    EXPECT_EQ(s.beside(), std::vector<std::string>{}) << i;
  }
  std::cout << "states after killing the helper: old " << seen["old"] << ", new " << seen["new"] << "\n";
}

}  // namespace
}  // namespace shell::updater
