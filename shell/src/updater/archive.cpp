#include "updater/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "shell/owned.hpp"
#include "updater/remove_tree.hpp"

namespace shell::updater {
namespace {

using Reader = Owned<archive, archive_read_free>;
using Writer = Owned<archive, archive_write_free>;

// Every name handed to libarchive is the destination's absolute path plus a checked relative
// part, so ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS cannot apply; absolute names in the archive
// are refused before that. The destination is made free of links for SECURE_SYMLINKS.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME;

constexpr mode_t kKeptModeBits = 0755;

struct EntryKind {
  mode_t type;
  const char* refused;  // nullptr: allowed
};
constexpr EntryKind kKinds[] = {
    {AE_IFREG, nullptr},          {AE_IFDIR, nullptr},       {AE_IFLNK, nullptr},
    {AE_IFCHR, "a character device"}, {AE_IFBLK, "a block device"}, {AE_IFIFO, "a FIFO"},
    {AE_IFSOCK, "a socket"},
};

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (auto i = from; i < to; ++i) out += (i > from ? "/" : "") + parts[i];
  return out;
}

// A relative target may climb with leading ".." no higher than the bundle, then only
// descend. Any link it descends through obeys the same rule, so it resolves inside too.
const char* symlink_problem(const char* target, std::size_t parent_depth) {
  if (!target || !*target) return "a symbolic link without a target";
  if (target[0] == '/') return "a symbolic link to an absolute path";
  std::size_t climbs = 0;
  bool descended = false;
  for (const auto& part : components(target)) {
    if (part != "..") {
      descended = true;
    } else if (descended || ++climbs > parent_depth) {
      return "a symbolic link that leaves the bundle";
    }
  }
  return nullptr;
}

class Extraction {
 public:
  explicit Extraction(std::filesystem::path dest) : dest_(std::move(dest)) {}

  // Checks one entry and points it into the destination; an error names what is wrong.
  // False: the entry is the top-level directory itself and is skipped.
  Result<bool> admit(archive_entry* e) {
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    const auto refuse = [&](std::string_view why) {
      return std::unexpected("unsafe entry \"" + name + "\" in the update archive: " + std::string(why));
    };
    if (name.empty()) return refuse("no name");
    if (name[0] == '/') return refuse("an absolute name");
    const auto parts = components(name);
    for (const auto& p : parts)
      if (p == "..") return refuse("a \"..\" component");
    if (parts.empty()) return refuse("outside the top-level directory");
    if (top_.empty()) top_ = parts[0];
    if (parts[0] != top_) return refuse("outside the top-level directory \"" + top_ + "\"");

    const mode_t type = archive_entry_filetype(e);
    if (archive_entry_hardlink(e)) return refuse("a hard link");
    const EntryKind* kind = nullptr;
    for (const auto& k : kKinds)
      if (k.type == type) kind = &k;
    if (!kind) return refuse("an unknown kind of file");
    if (kind->refused) return refuse(kind->refused);

    if (parts.size() == 1) {
      if (type != AE_IFDIR) return refuse("the top-level entry is not a directory");
      return false;
    }
    const auto rel = join(parts, 1, parts.size());
    if (!seen_.insert(rel).second) return refuse("listed twice");
    for (std::size_t n = 2; n < parts.size(); ++n)
      if (symlinks_.count(join(parts, 1, n))) return refuse("written through a symbolic link");
    if (type == AE_IFLNK) {
      if (auto problem = symlink_problem(archive_entry_symlink(e), parts.size() - 2)) return refuse(problem);
      symlinks_.insert(rel);
    }

    // The bundle's modes, whoever packed it: nobody but the owner writes, nothing runs
    // set-id, no sticky directories.
    archive_entry_set_perm(e, archive_entry_perm(e) & kKeptModeBits);
    archive_entry_set_pathname(e, (dest_ / rel).c_str());
    return true;
  }

  bool saw_top() const { return !top_.empty(); }

 private:
  std::filesystem::path dest_;
  std::string top_;
  std::set<std::string> seen_;
  std::set<std::string> symlinks_;
};

std::string archive_problem(archive* a) {
  const char* text = archive_error_string(a);
  return "the update archive could not be unpacked: " + std::string(text ? text : "unknown error");
}

Result<void> unpack(int fd, const std::filesystem::path& dest) {
  Reader in(archive_read_new());
  Writer out(archive_write_disk_new());
  if (!in || !out) return std::unexpected(std::string("out of memory"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), kExtractFlags);
  if (lseek(fd, 0, SEEK_SET) < 0 || archive_read_open_fd(in.get(), fd, 1 << 16) != ARCHIVE_OK)
    return std::unexpected(archive_problem(in.get()));

  Extraction extraction(dest);
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return std::unexpected(archive_problem(in.get()));
    auto admitted = extraction.admit(entry);
    if (!admitted) return std::unexpected(admitted.error());
    if (!*admitted) continue;
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return std::unexpected(archive_problem(out.get()));
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(in.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) return std::unexpected(archive_problem(in.get()));
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return std::unexpected(archive_problem(out.get()));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return std::unexpected(archive_problem(out.get()));
  }
  if (!extraction.saw_top()) return std::unexpected(std::string("the update archive is empty"));
  // Directory modes and times are applied here, after their contents were written.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return std::unexpected(archive_problem(out.get()));
  return {};
}

}  // namespace

Result<void> extract_bundle(int archive_fd, const std::filesystem::path& dest) {
  if (mkdir(dest.c_str(), 0755) != 0)
    return std::unexpected("cannot create " + dest.string() + ": " + std::strerror(errno));
  // libarchive refuses to write through any link on the way, the destination's own
  // ancestors included (a home directory behind a link, say): hand it the real path. A
  // relative destination stays relative, so nothing above the working directory is walked.
  std::error_code ec;
  const auto real = dest.is_relative() ? dest : std::filesystem::canonical(dest, ec);
  auto result = ec ? Result<void>(std::unexpected("cannot resolve " + dest.string() + ": " + ec.message()))
                   : unpack(archive_fd, real);
  if (!result) static_cast<void>(remove_tree(dest));
  return result;
}

}  // namespace shell::updater
