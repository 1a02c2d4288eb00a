// Unpacking update archives: the good case, and a table of hostile archives that must all be
// refused with nothing written anywhere.
#include "updater/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.hpp"
#include "tar_builder.hpp"

namespace shell::updater {
namespace {

using updater_test::error_of;
using updater_test::read_file;
using updater_test::TarEntry;
using updater_test::TempDir;
namespace fs = std::filesystem;

// The descriptor belongs to this helper, so it is closed here after extract_bundle has finished.
// The result is held in a variable so that the close runs on failure as well as on success.
Result<void> extract(const fs::path& archive, const fs::path& dest) {
  const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  auto result = extract_bundle(fd, dest);
  close(fd);
  return result;
}

// Every path below dir, relative, sorted: what a failed extraction must not change.
std::set<std::string> listing(const fs::path& dir) {
  // A set has one order whatever order the directory is read in, so two listings compare with ==.
  // The iterator does not follow links to directories by default: a link appears as one name and
  // its target is not walked. Names are compared, not contents.
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

TEST(Archive, UnpacksTheBundleWithoutItsTopDirectory) {
  TempDir tmp;
  auto entries = updater_test::bundle_entries("Halvorine", "0.1.5");
  // 06755 is 0755 plus the set-user-id and set-group-id bits; the check on bin/helper below
  // expects plain 0755.
  entries.push_back({"Halvorine/bin/helper", TarEntry::file, "x", 06755});  // set-id bits dropped
  entries.push_back({"./Halvorine/lib/libx.so.1", TarEntry::file, "lib", 0644});  // "./" prefixes are fine
  entries.push_back({"Halvorine/lib/libx.so", TarEntry::symlink, "libx.so.1"});
  // This link climbs out of bin but stays inside the bundle, so it is allowed. Reading
  // new/bin/libs/libx.so later passes through both links: bin/libs to lib, then libx.so to
  // libx.so.1, which holds "lib".
  entries.push_back({"Halvorine/bin/libs", TarEntry::symlink, "../lib"});
  // The read-only directory comes before the file inside it. For an ordinary user, setting 0555 at
  // once would make creating ro/f fail, so the final mode has to wait until the contents are
  // written.
  entries.push_back({"Halvorine/ro/", TarEntry::dir, "", 0555});
  entries.push_back({"Halvorine/ro/f", TarEntry::file, "in a read-only directory", 0444});
  // Modes are the bundle's, not the packer's: nobody but the owner writes.
  entries.push_back({"Halvorine/open", TarEntry::file, "x", 0777});
  // The set-group-id bit and the write bits of group and others must go, so 02777 ends as 0755.
  // The sticky 01777 directory below ends the same way.
  entries.push_back({"Halvorine/shared/", TarEntry::dir, "", 02777});
  entries.push_back({"Halvorine/shared/f", TarEntry::file, "x", 0666});
  entries.push_back({"Halvorine/sticky/", TarEntry::dir, "", 01777});
  updater_test::write_tar_gz(tmp / "u.tar.gz", entries);

  // error_of gives "<ok>" for success, so a failed extraction shows its message in the test
  // output. ASSERT stops here because the checks below need the unpacked tree.
  ASSERT_EQ(error_of(extract(tmp / "u.tar.gz", tmp / "new")), "<ok>");
  EXPECT_EQ(read_file(tmp / "new/VERSION"), "0.1.5");
  EXPECT_TRUE(fs::exists(tmp / "new/.bundle"));
  EXPECT_EQ(fs::status(tmp / "new/bin/app").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(tmp / "new/bin/helper").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::read_symlink(tmp / "new/lib/libx.so"), "libx.so.1");
  EXPECT_EQ(read_file(tmp / "new/bin/libs/libx.so"), "lib");
  EXPECT_EQ(read_file(tmp / "new/ro/f"), "in a read-only directory");
  EXPECT_EQ(fs::status(tmp / "new/ro").permissions(), fs::perms(0555));
  const struct {
    const char* path;
    unsigned mode;
  } modes[] = {{"open", 0755}, {"shared", 0755}, {"shared/f", 0644}, {"sticky", 0755}};
  // The 07777 mask keeps the set-id and sticky bits in the comparison, so a leftover 02755 would
  // not pass as 0755. The execute bits survive: 0777 becomes 0755, while 0666 becomes 0644.
  for (const auto& m : modes) {
    struct stat st {};
    ASSERT_EQ(lstat((tmp / "new" / m.path).c_str(), &st), 0) << m.path;
    EXPECT_EQ(st.st_mode & 07777, m.mode) << m.path;
  }
  EXPECT_FALSE(fs::exists(tmp / "new/Halvorine"));
}

// Each row is a whole archive, and most begin with valid entries, so a refusal must also undo what
// was already unpacked. The error column holds a part of the message that names the reason.
TEST(Archive, RefusesHostileArchivesAndLeavesNothing) {
  using E = TarEntry;
  const E ok_dir{"B/", E::dir, "", 0755};
  const E ok_file{"B/ok", E::file, "fine"};
  const struct {
    const char* what;
    std::vector<E> entries;
    const char* error;
  } cases[] = {
      {"dot-dot", {ok_dir, ok_file, {"B/../evil", E::file, "x"}}, "unsafe entry \"B/../evil\" in the update archive: a \"..\" component"},
      {"dot-dot deep", {ok_dir, {"B/a/../../evil", E::file, "x"}}, "a \"..\" component"},
      {"absolute", {ok_dir, ok_file, {"/tmp/evil", E::file, "x"}}, "an absolute name"},
      {"second top", {ok_dir, ok_file, {"C/evil", E::file, "x"}}, "outside the top-level directory \"B\""},
      {"bare file at top", {ok_dir, {"evil", E::file, "x"}}, "outside the top-level directory \"B\""},
      {"top is a file", {{"B", E::file, "x"}}, "the top-level entry is not a directory"},
      {"top is a link", {{"B", E::symlink, "/etc"}}, "the top-level entry is not a directory"},
      {"absolute link", {ok_dir, ok_file, {"B/l", E::symlink, "/etc"}}, "a symbolic link to an absolute path"},
      {"link climbing out", {ok_dir, {"B/l", E::symlink, "../x"}}, "a symbolic link that leaves the bundle"},
      {"deep link climbing out", {ok_dir, {"B/a/b/l", E::symlink, "../../../x"}}, "a symbolic link that leaves the bundle"},
      {"link climbing after descent", {ok_dir, {"B/a/l", E::symlink, "x/../../.."}}, "a symbolic link that leaves the bundle"},
      // l1 -> "." resolves to the bundle, so "l1/.." would be its parent.
      {"link through link", {ok_dir, {"B/l1", E::symlink, "."}, {"B/l2", E::symlink, "l1/.."}},
       "a symbolic link that leaves the bundle"},
      {"empty link", {ok_dir, {"B/l", E::symlink, ""}}, "a symbolic link without a target"},
      {"write through link", {ok_dir, {"B/sub/", E::dir, ""}, {"B/l", E::symlink, "sub"}, {"B/l/f", E::file, "x"}},
       "written through a symbolic link"},
      {"write through outside link", {ok_dir, {"B/l", E::symlink, "/tmp"}, {"B/l/f", E::file, "x"}},
       "a symbolic link to an absolute path"},
      {"replace link by file", {ok_dir, {"B/l", E::symlink, "ok"}, {"B/l", E::file, "x"}}, "listed twice"},
      {"duplicate", {ok_dir, ok_file, ok_file}, "listed twice"},
      {"hard link", {ok_dir, ok_file, {"B/h", E::hardlink, "B/ok"}}, "a hard link"},
      {"hard link outside", {ok_dir, {"B/h", E::hardlink, "/etc/passwd"}}, "a hard link"},
      {"character device", {ok_dir, {"B/d", E::chardev, ""}}, "a character device"},
      {"block device", {ok_dir, {"B/d", E::blockdev, ""}}, "a block device"},
      {"fifo", {ok_dir, {"B/p", E::fifo, ""}}, "a FIFO"},
      {"empty", {}, "the update archive is empty"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // Archive and destination sit one level below the listed directory. An entry that climbs out
    // of "new" into outside, or one step further into the temporary directory, would therefore
    // show up as a new name.
    fs::create_directory(tmp / "outside");
    updater_test::write_tar_gz(tmp / "outside/u.tar.gz", c.entries);
    // Taken after the archive is written, so the archive is in both listings. Equality afterwards
    // also means that "new" itself is gone.
    const auto before = listing(tmp.path());
    const auto error = error_of(extract(tmp / "outside/u.tar.gz", tmp / "outside/new"));
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(listing(tmp.path()), before) << c.what;
  }
}

TEST(Archive, RefusesDamagedArchivesAndAnExistingDestination) {
  TempDir tmp;
  updater_test::write_tar_gz(tmp / "good.tar.gz", updater_test::bundle_entries("B", "1"));
  const auto good = read_file(tmp / "good.tar.gz");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not an archive", "this is not gzip"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    updater_test::write_file(tmp / "bad.tar.gz", c.bytes);
    // rfind with position 0 tests for a prefix; the rest of the message may vary with the kind of
    // damage.
    EXPECT_EQ(error_of(extract(tmp / "bad.tar.gz", tmp / "new")).rfind("the update archive", 0), 0u) << c.what;
    EXPECT_FALSE(fs::exists(tmp / "new")) << c.what;
  }
  // Extraction has to create its destination itself. When the directory is already there it must
  // fail, and its cleanup must not remove a directory it did not make, which the "keep" file
  // shows.
  fs::create_directory(tmp / "existing");
  updater_test::write_file(tmp / "existing/keep", "mine");
  EXPECT_EQ(error_of(extract(tmp / "good.tar.gz", tmp / "existing")).rfind("cannot create ", 0), 0u);
  EXPECT_EQ(read_file(tmp / "existing/keep"), "mine");
}

}  // namespace
}  // namespace shell::updater
