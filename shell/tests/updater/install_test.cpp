// Replacing an installed bundle: the swap, its failures, a crash at any moment, and the
// administrator path (the bundle's helper run as root) for a bundle the user cannot replace,
// the helper attacked by the user who asks for the install.
#include "linux/updater/install.hpp"
#include "linux/updater/package.hpp"
#include "linux/updater/release_platform.hpp"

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

// An archive file opened for an install, as the download leaves it: verified as `version`
// with the ".minisig" text `signature`.
struct OpenArchive {
  OpenArchive(const fs::path& path, const std::string& version, std::string signature = {})
      : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)), archive{fd, version, std::move(signature)} {}
  ~OpenArchive() { close(fd); }
  int fd;
  VerifiedArchive archive;
};

Result<void> install(const fs::path& archive, const std::string& version, const std::optional<fs::path>& bundle,
                     const InstallOptions& o, const std::string& signature = {}) {
  OpenArchive a(archive, version, signature);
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

  Result<void> install_new(const InstallOptions& o = {}, const std::string& signature = {}) const {
    return install(tmp / "new.tar.gz", "0.1.5", bundle, o, signature);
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

  // The bundle's directory and everything in it owned by root and writable only by root,
  // as a system-wide install is; the test's user can read but not change it. The bundle
  // carries its helper and the key the helper trusts (the Base64 of a minisign public key).
  void make_system_wide(const std::string& key) {
    for (const auto& p : {tmp.path(), tmp / "new.tar.gz"}) fs::permissions(p, fs::perms(0755));
    fs::permissions(tmp / "new.tar.gz", fs::perms(0644));
    fs::permissions(bundle.parent_path(), fs::perms(0755));
    for (const auto& b : {bundle, tmp / "old"}) {
      fs::create_directory(b / "libexec");
      fs::copy_file(UPDATE_HELPER, b / kHelperPath);
      fs::permissions(b / kHelperPath, fs::perms(0755));
      updater_test::write_file(b / kHelperKeyPath, key + "\n");
    }
    old_state = snapshot(bundle);
  }

  // Back to the installed old version, as root.
  void restore() const {
    fs::remove_all(bundle);
    fs::copy(tmp / "old", bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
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

// A stand-in for pkexec: runs the helper as root with the given standard input, as pkexec does
// once the administrator approved. polkit needs an agent and a password, which a test cannot
// give. `feed`, when set, is given a pipe to write the helper's input into instead, and the
// helper's pid.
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
        if (feed) close(in[1]);  // or the helper never sees the input's end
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

// Writes all of bytes to fd; false once the reader has gone.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto w = write(fd, bytes.data(), bytes.size());
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// A helper that stops reading must not end the test with SIGPIPE.
class NoSigpipe {
 public:
  NoSigpipe() : previous_(signal(SIGPIPE, SIG_IGN)) {}
  ~NoSigpipe() { signal(SIGPIPE, previous_); }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sighandler_t previous_;
};

// The privileged path, as root acting as both the user (in a child) and the administrator
// (the stand-in for pkexec running the real helper program from the installed bundle), with
// releases signed by the minisign CLI.
class Privileged : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new TempDir();
    release_key_ = new std::string(updater_test::make_minisign_key(keys_->path(), "release"));
    updater_test::make_minisign_key(keys_->path(), "attacker");
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete release_key_;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as both the user and the administrator";
    ASSERT_FALSE(release_key_->empty());
  }

  // What the release script's signature says: "<name> <version> <os>-<arch> <file>".
  static std::string release_comment(const std::string& version) {
    return "halvorine-desktop " + version + " " + std::string(kReleasePlatform) + " halvorine-desktop-" + version +
           "-" + std::string(kReleasePlatform) + ".tar.gz";
  }

  // The ".minisig" text of file, signed by `key` ("release" or "attacker") with comment.
  static std::string signature(const fs::path& file, const std::string& comment, const std::string& key = "release") {
    if (updater_test::minisign_sign(file, keys_->path(), key, false, comment).empty()) return {};
    return read_file(file.string() + ".minisig");
  }

  // A system-wide bundle of 0.1.4 whose helper trusts the release key.
  static std::unique_ptr<Installed> system_wide(int extra_files = 5, const std::string& name = "Halvorine") {
    auto s = std::make_unique<Installed>(extra_files, name);
    s->make_system_wide(*release_key_);
    return s;
  }

  // Installs the new archive as the user, through the helper; returns the error text.
  std::string install_as_user(const Installed& s, const StandIn& stand_in) {
    const auto sig = signature(s.tmp / "new.tar.gz", release_comment("0.1.5"));
    return as_user([&] { return error_of(s.install_new(with_helper(s, stand_in), sig)); });
  }

  static InstallOptions with_helper(const Installed& s, const StandIn& stand_in) {
    InstallOptions o;
    o.helper = s.bundle / kHelperPath;
    o.privileged = stand_in.runner();
    return o;
  }

  static TempDir* keys_;
  static std::string* release_key_;
};
TempDir* Privileged::keys_ = nullptr;
std::string* Privileged::release_key_ = nullptr;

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
      // The user could swap what root works on in a directory of the user's: refused.
      {"a bundle of root's in the user's directory", true, false,
       std::string(kPrivilegedMoveFailed) + ": the bundle's directory {parent} is not owned by root", "old"},
  };
  for (const auto& c : cases) {
    auto s = system_wide(5, "Hal 'vo' rine");
    if (c.parent_writable) chown(s->bundle.parent_path().c_str(), kUser, kUser);
    StandIn stand_in;
    stand_in.declined = c.declined;
    auto expected = c.result;
    if (const auto at = expected.find("{parent}"); at != std::string::npos)
      expected.replace(at, 8, s->bundle.parent_path().string());
    EXPECT_EQ(install_as_user(*s, stand_in), expected) << c.what;
    EXPECT_EQ(s->state(), c.state) << c.what;
    EXPECT_EQ(s->beside(), std::vector<std::string>{}) << c.what;
    if (c.state == std::string("new")) {
      struct stat st {};
      ASSERT_EQ(stat((s->bundle / "bin/app").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << c.what << ": the copy belongs to the administrator, not to the user who asked";
      EXPECT_EQ(fs::status(s->bundle).permissions(), fs::perms(0755)) << c.what;
    }
  }
}

// The user is the attacker: anything running as the user may call pkexec on the installed
// helper with an input and a command line of its choosing, and the administrator, shown a
// prompt that names an update, says yes. Root installs only a release its own bundle's key
// signed, of the version the prompt named, into the bundle the helper came from; every other
// request is refused before anything is written, and the bundle stays byte for byte.
TEST_F(Privileged, RootInstallsOnlyWhatTheReleaseKeySignedIntoItsOwnBundle) {
  TempDir files;
  fs::permissions(files.path(), fs::perms(0755));
  // A bundle archive of the given version; the attacker's own says it is the release, 0.1.5.
  const auto archive_of = [&](const std::string& version, char filler = 'x') {
    const auto path = files / ("bundle-" + version + filler + ".tar.gz");
    if (!fs::exists(path)) updater_test::write_tar_gz(path, version_entries(version, 3, filler));
    return path;
  };
  const auto attackers = [&] { return archive_of("0.1.5", 'E'); };
  // A small real Debian package of the given version (the attacker's: another package that
  // says the same).
  const auto package_of = [&](const std::string& version, bool attackers = false) {
    const auto stem = "package-" + version + (attackers ? "-attackers" : "");
    const auto path = files / (stem + ".deb");
    if (fs::exists(path)) return path;
    const auto root = files / stem;
    fs::create_directories(root / "DEBIAN");
    updater_test::write_file(root / "DEBIAN/control", "Package: halvorine-test\nVersion: " + version +
                                                          "\nArchitecture: all\nMaintainer: Test <t@example.com>\n"
                                                          "Description: " + (attackers ? "not the release" : "the release") + "\n");
    EXPECT_EQ(updater_test::run({"dpkg-deb", "--root-owner-group", "-Zgzip", "--build", root.string(), path.string()}), 0);
    return path;
  };
  const auto signed_by = [&](const fs::path& file, const std::string& comment, const std::string& key = "release") {
    return signature(file, comment, key) + read_file(file);
  };
  const auto update = [](const std::string& to) { return std::vector<std::string>{"update", "0.1.4", "to", to}; };

  struct Case {
    const char* what;
    std::function<std::string()> input;  // the helper's standard input
    std::vector<std::string> args;
    std::string error;                         // what the helper says; {B}: the bundle, {P}: its directory
    std::function<void(Installed&)> tamper = {};  // what the user did to the installed bundle first
    bool package = false;                      // the bundle is a Debian package's
    std::uint64_t padding = 0;                 // zero bytes after the input
  };
  const auto evil = [&] { return read_file(attackers()); };
  const Case cases[] = {
      // The old helper's command line: a hash and a version of the caller's, any bundle.
      {"the caller's own hash, version and bundle", evil,
       {"--version", "0.1.5", "--bundle", "{P}", "--sha256", std::string(64, 'a')}, "usage: install-update "},
      {"--bundle naming another directory", [&] { return signed_by(archive_of("0.1.5"), release_comment("0.1.5")); },
       {"update", "0.1.4", "to", "0.1.5", "--bundle", "{P}/elsewhere"}, "usage: install-update "},
      {"an unsigned archive", evil, update("0.1.5"),
       "the update does not start with its signature (the four lines of a .minisig file)"},
      {"an archive signed by another key", [&] { return signed_by(attackers(), release_comment("0.1.5"), "attacker"); },
       update("0.1.5"), "the update was signed with another key (key id "},
      {"a signed 0.1.3 claimed as 0.1.5", [&] { return signed_by(archive_of("0.1.3"), release_comment("0.1.3")); },
       update("0.1.5"), "the signature is for version 0.1.3, not the release's version 0.1.5"},
      {"a signed older release without the downgrade word",
       [&] { return signed_by(archive_of("0.1.3"), release_comment("0.1.3")); }, update("0.1.3"),
       "0.1.3 is older than the installed 0.1.4: only an allowed downgrade installs it"},
      {"a prompt naming another installed version", [&] { return signed_by(archive_of("0.1.5"), release_comment("0.1.5")); },
       {"update", "0.1.3", "to", "0.1.5"}, "the installed version is 0.1.4, not 0.1.3"},
      {"a signature whose trusted comment names no release",
       [&] { return signed_by(archive_of("0.1.5"), "signed elsewhere"); }, update("0.1.5"),
       "the signature's trusted comment \"signed elsewhere\" does not name a release"},
      {"a user-owned bundle", [&] { return signed_by(archive_of("0.1.5"), release_comment("0.1.5")); }, update("0.1.5"),
       "the bundle {B} is not owned by root", [](Installed& s) { chown(s.bundle.c_str(), kUser, kUser); }},
      {"a bundle whose directory the user owns", [&] { return signed_by(archive_of("0.1.5"), release_comment("0.1.5")); },
       update("0.1.5"), "the bundle's directory {P} is not owned by root",
       [](Installed& s) { chown(s.bundle.parent_path().c_str(), kUser, kUser); }},
      {"a bundle whose directory everyone may write (as /tmp)", [&] { return signed_by(archive_of("0.1.5"), release_comment("0.1.5")); },
       update("0.1.5"), "the bundle's directory {P} is writable by others",
       [](Installed& s) { fs::permissions(s.bundle.parent_path(), fs::perms(01777)); }},
      {"an updater key the user may replace", [&] { return signed_by(archive_of("0.1.5"), release_comment("0.1.5")); },
       update("0.1.5"), "the updater key {B}/" + std::string(kHelperKeyPath) + " is not owned by root",
       [](Installed& s) { chown((s.bundle / kHelperKeyPath).c_str(), kUser, kUser); }},
      {"an oversize stream", [&] { return signed_by(archive_of("0.1.5"), release_comment("0.1.5")); }, update("0.1.5"),
       "the update is larger than 256 MiB", {}, false, std::uint64_t{256} << 20},
      // The same for a bundle its package installed: verified before apt-get sees anything.
      {"an unsigned .deb", [&] { return read_file(package_of("0.1.5", true)); }, update("0.1.5"),
       "the update does not start with its signature (the four lines of a .minisig file)", {}, true},
      {"a .deb signed by another key",
       [&] { return signed_by(package_of("0.1.5", true), release_comment("0.1.5"), "attacker"); }, update("0.1.5"),
       "the update was signed with another key (key id ", {}, true},
      {"a signed 0.1.3 .deb claimed as 0.1.5", [&] { return signed_by(package_of("0.1.3"), release_comment("0.1.3")); },
       update("0.1.5"), "the signature is for version 0.1.3, not the release's version 0.1.5", {}, true},
      {"a signed older .deb without the downgrade word",
       [&] { return signed_by(package_of("0.1.3"), release_comment("0.1.3")); }, update("0.1.3"),
       "0.1.3 is older than the installed 0.1.4: only an allowed downgrade installs it", {}, true},
      {"an oversize .deb", [&] { return signed_by(package_of("0.1.5"), release_comment("0.1.5")); }, update("0.1.5"),
       "the update is larger than 256 MiB", {}, true, std::uint64_t{256} << 20},
      {"a .deb for a bundle no package installed", [&] { return signed_by(package_of("0.1.5"), release_comment("0.1.5")); },
       update("0.1.5"), "{B} was not installed by one Debian package", {}, true},
  };
  NoSigpipe no_sigpipe;
  for (const auto& c : cases) {
    auto s = system_wide(3);
    if (c.package) updater_test::write_file(s->bundle / ".bundle", "com.example.test 0.1.4 deb\n");
    if (c.tamper) c.tamper(*s);
    const auto expected_before = snapshot(s->bundle);
    const auto fill = [&](std::string text) {
      for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{B}", s->bundle.string()},
                                        {"{P}", s->bundle.parent_path().string()}})
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
          text.replace(at, mark.size(), value);
      return text;
    };
    std::vector<std::string> argv{(s->bundle / kHelperPath).string()};
    for (const auto& a : c.args) argv.push_back(fill(a));
    const auto input = c.input();
    StandIn stand_in;
    stand_in.feed = [&](int pipe_in, pid_t) {
      if (!write_all(pipe_in, input)) return;
      const std::string zeros(1 << 20, '\0');
      for (std::uint64_t left = c.padding; left > 0; left -= std::min<std::uint64_t>(left, zeros.size()))
        if (!write_all(pipe_in, std::string_view(zeros).substr(0, std::min<std::uint64_t>(left, zeros.size())))) return;
    };
    const auto result = stand_in.runner()(argv, -1);
    const auto error = fill(std::string(kPrivilegedMoveFailed) + ": " + c.error);
    EXPECT_EQ(error_of(result).substr(0, error.size()), error) << c.what;
    EXPECT_EQ(snapshot(s->bundle), expected_before) << c.what << ": the installed bundle changed";
    EXPECT_EQ(s->beside(), std::vector<std::string>{}) << c.what << ": something was written beside the bundle";
  }

  // The genuine release, through the same path, installs.
  auto s = system_wide(3);
  const auto release = signed_by(s->tmp / "new.tar.gz", release_comment("0.1.5"));
  StandIn stand_in;
  stand_in.feed = [&](int pipe_in, pid_t) { write_all(pipe_in, release); };
  EXPECT_EQ(error_of(stand_in.runner()({(s->bundle / kHelperPath).string(), "update", "0.1.4", "to", "0.1.5"}, -1)),
            "<ok>");
  EXPECT_EQ(s->state(), "new");
  EXPECT_EQ(s->beside(), std::vector<std::string>{});
}

// An older release installs only as a downgrade, which the prompt says, and only when the
// check allowed one; nobody is asked for a password over a release the helper would refuse.
TEST_F(Privileged, ADowngradeIsOneOnlyWhenTheCheckAllowedIt) {
  auto s = system_wide(3);
  updater_test::write_tar_gz(s->tmp / "older.tar.gz", version_entries("0.1.3", 3));
  fs::permissions(s->tmp / "older.tar.gz", fs::perms(0644));
  const auto sig = signature(s->tmp / "older.tar.gz", release_comment("0.1.3"));
  // The install's result, and the command lines the administrator was asked to approve.
  const auto older = [&](bool allowed) {
    return as_user([&] {
      std::string asked;
      InstallOptions o = with_helper(*s, {});
      o.privileged = [&, runner = o.privileged](const std::vector<std::string>& argv, int fd) {
        for (const auto& a : argv) asked += " " + a;
        return runner(argv, fd);
      };
      OpenArchive a(s->tmp / "older.tar.gz", "0.1.3", sig);
      a.archive.downgrade = allowed;
      return error_of(install_bundle(a.archive, s->bundle, o)) + " asked:" + asked;
    });
  };
  EXPECT_EQ(older(false), "0.1.3 is older than the installed 0.1.4: only an allowed downgrade installs it asked:");
  EXPECT_EQ(s->state(), "old");
  EXPECT_EQ(older(true), "<ok> asked: " + (s->bundle / kHelperPath).string() + " downgrade 0.1.4 to 0.1.3");
  EXPECT_EQ(read_file(s->bundle / "VERSION"), "0.1.3");
  EXPECT_EQ(s->beside(), std::vector<std::string>{});
}

// What root installs is what was signed: the user's file may change after the app's check (by
// anything running as the user), but root verifies the bytes it copied and installs only
// those.
TEST_F(Privileged, RootInstallsOnlyTheVerifiedBytes) {
  auto s = system_wide(50);
  updater_test::write_tar_gz(s->tmp / "evil.tar.gz", version_entries("0.1.5", 50, 'A'));
  const auto evil = read_file(s->tmp / "evil.tar.gz");
  const auto good = read_file(s->tmp / "new.tar.gz");
  const auto sig = signature(s->tmp / "new.tar.gz", release_comment("0.1.5"));
  const auto refused = std::string(kPrivilegedMoveFailed) + ": signature verification failed";

  // Rewritten before the helper reads it: refused, the old bundle stays.
  {
    const auto copy = s->tmp / "download";
    fs::copy_file(s->tmp / "new.tar.gz", copy);
    chown(copy.c_str(), kUser, kUser);
    StandIn stand_in;
    stand_in.before = [&] { updater_test::write_file(copy, evil); };
    const auto result = as_user([&] { return error_of(install(copy, "0.1.5", s->bundle, with_helper(*s, stand_in), sig)); });
    EXPECT_EQ(result, refused);
    EXPECT_EQ(s->state(), "old");
    EXPECT_EQ(s->beside(), std::vector<std::string>{});
    fs::remove(copy);
  }

  // Rewritten over and over while the helper runs, and the helper's own staging attacked:
  // whatever the timing, the bundle is the old one or exactly the signed new one.
  std::map<std::string, int> seen;
  for (int i = 0; i < 6; ++i) {
    const auto copy = s->tmp / "download";
    fs::copy_file(s->tmp / "new.tar.gz", copy, fs::copy_options::overwrite_existing);
    chown(copy.c_str(), kUser, kUser);
    std::atomic<bool> stop{false};
    std::atomic<int> staged_writes{0};
    const auto result = as_user([&] {
      const int archive_fd = open(copy.c_str(), O_RDWR | O_CLOEXEC);
      const VerifiedArchive verified{archive_fd, "0.1.5", sig};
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
          for (auto& e : fs::directory_iterator(s->bundle.parent_path(), ec)) {
            const int f = open((e.path() / "bundle/bin/app").c_str(), O_WRONLY | O_TRUNC);
            if (f >= 0) ++staged_writes, close(f);
          }
        }
      });
      const auto r = error_of(install_bundle(verified, s->bundle, with_helper(*s, {})));
      close(archive_fd);
      stop = true;
      racer.join();
      return r;
    });
    const auto state = s->state();
    ++seen[state];
    EXPECT_TRUE(state == "new" ? result == "<ok>" : result == refused) << i << ": " << state << " after " << result;
    EXPECT_NE(state, "broken") << i;
    EXPECT_EQ(staged_writes, 0) << "the user wrote into root's staging";
    EXPECT_EQ(s->beside(), std::vector<std::string>{}) << i;
    if (state == "new") s->restore();
  }
  std::cout << "racing rewrites: new " << seen["new"] << ", refused " << seen["old"] << "\n";
}

// A bundle its Debian package installed is updated only by a package: nobody is asked for a
// password over a download the package manager cannot install.
TEST_F(Privileged, APackageInstallAsksOnlyForAPackage) {
  auto s = system_wide(3);
  updater_test::write_file(s->bundle / ".bundle", "com.example.test 0.1.4 deb\n");
  int asked = 0;
  InstallOptions o = with_helper(*s, {});
  o.privileged = [&](const std::vector<std::string>&, int) -> Result<void> { return ++asked, Result<void>{}; };
  OpenArchive archive(s->tmp / "new.tar.gz", "0.1.5", signature(s->tmp / "new.tar.gz", release_comment("0.1.5")));
  EXPECT_EQ(error_of(install_package(archive.archive, s->bundle, o)), kNotAPackage);
  EXPECT_EQ(asked, 0);
}

TEST(Install, APackagesVersionOrdersPreReleasesFirstAsReleasesDo) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.1.5", "0.1.5"}, {"1.0.0-rc.1", "1.0.0~rc.1"}, {"1.0.0-rc-2+b.1", "1.0.0~rc-2+b.1"}, {"1.0.0+b-1", "1.0.0+b-1"}};
  for (const auto& [release, package] : cases) EXPECT_EQ(debian_version(release), package) << release;
}

// The helper killed at any moment, mid-copy included: the bundle is the old or the new one,
// whole, and the next install (which removes the helper's leftovers) completes.
TEST_F(Privileged, AKilledHelperLeavesACompleteBundle) {
  std::map<std::string, int> seen;
  std::mt19937 random(777);
  auto timing = system_wide(200);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(install_as_user(*timing, {}), "<ok>");
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  for (int i = 0; i < 12; ++i) {
    auto s = system_wide(200);
    const auto input = signature(s->tmp / "new.tar.gz", release_comment("0.1.5")) + read_file(s->tmp / "new.tar.gz");
    StandIn stand_in;
    const bool mid_copy = i == 0;
    stand_in.feed = [&](int pipe_in, pid_t helper) {
      // Half of the input, then the kill; or all of it and a kill at a random moment.
      write_all(pipe_in, std::string_view(input).substr(0, mid_copy ? input.size() / 2 : input.size()));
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
    const auto result = install_as_user(*s, stand_in);
    const auto state = s->state();
    ++seen[state];
    ASSERT_NE(state, "broken") << i << " after " << result;
    if (mid_copy) {
      EXPECT_EQ(state, "old");
    }
    // The next install, by the helper as root, clears what the killed one left.
    if (state == "old") {
      EXPECT_EQ(install_as_user(*s, {}), "<ok>") << i;
      EXPECT_EQ(s->state(), "new") << i;
    }
    clean_install_leftovers(s->bundle);
    EXPECT_EQ(s->beside(), std::vector<std::string>{}) << i;
  }
  std::cout << "states after killing the helper: old " << seen["old"] << ", new " << seen["new"] << "\n";
}

}  // namespace
}  // namespace shell::updater
