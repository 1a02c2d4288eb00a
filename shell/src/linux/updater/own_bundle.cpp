/*
 * Finds the bundle the running helper belongs to and opens it for root, refusing it when the parts
 * it relies on are not root's or can be written by group or others. open_own_bundle starts from
 * /proc/self/exe, walks down to the bundle's parent, and opens the bundle, its libexec directory,
 * the key and the marker by their last names, relative to a directory already open. Owner and mode
 * are read from the open descriptor, so a rename in between cannot exchange what was checked. The
 * caller gets the open directories with the key, version and kind.
 */
#include "linux/updater/own_bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "shell/installation.hpp"
#include "linux/updater/install.hpp"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// What may not be true of anything root trusts in the bundle.
struct Rule {
  // Returns true when the rule is violated.
  bool (*broken)(const struct stat&);
  std::string_view why;
};
// Mode 0755 passes and 0775 fails for its group. 0777 breaks two rules and is reported as writable
// by others, since that row comes first.
constexpr Rule kRootOnly[] = {
    {[](const struct stat& st) { return st.st_uid != 0; }, "is not owned by root"},
    {[](const struct stat& st) { return (st.st_mode & S_IWOTH) != 0; }, "is writable by others"},
    {[](const struct stat& st) { return (st.st_mode & S_IWGRP) != 0; }, "is writable by its group"},
};

// Files root reads from the bundle are a line or two.
constexpr std::size_t kSmallFile = 4096;

// Reads errno, so it must be called before anything else can change it.
std::unexpected<std::string> failed(const std::string& what, const fs::path& path) {
  return std::unexpected("cannot open " + what + " " + path.string() + ": " + std::strerror(errno));
}

// Takes a descriptor rather than a path, so the answer holds for the very object the caller
// opened; path and what serve only the message.
Result<void> root_only(int fd, const std::string& what, const fs::path& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return failed(what, path);
  for (const auto& rule : kRootOnly)
    if (rule.broken(st)) return std::unexpected(what + " " + path.string() + " " + std::string(rule.why));
  return {};
}

// An absolute path without links, opened from "/" one component at a time.
Result<UniqueFd> open_directory(const fs::path& path, const std::string& what) {
  // O_NOFOLLOW guards only the last component of a path. Opening "/", then "opt", then "apps" one
  // by one makes it hold for each, so a link at any level fails the walk.
  UniqueFd fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const auto& part : path.relative_path()) {
    if (part.empty()) continue;
    UniqueFd next(openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return failed(what, path);
    fd = std::move(next);
  }
  if (!fd) return failed(what, path);
  return fd;
}

// Only the last name of path is opened, inside at. The full path is there for the error text, so
// at must be the descriptor of path's parent.
Result<UniqueFd> open_checked_directory(int at, const fs::path& path, const std::string& what) {
  UniqueFd fd(openat(at, path.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return failed(what, path);
  if (auto r = root_only(fd.get(), what, path); !r) return std::unexpected(r.error());
  return fd;
}

// A small regular file of root's, whole.
Result<std::string> read_checked_file(int at, const fs::path& path, const std::string& what) {
  // Opening a FIFO for reading would wait for a writer. With O_NONBLOCK the open returns, and the
  // file type check below refuses it.
  UniqueFd fd(openat(at, path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return failed(what, path);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return failed(what, path);
  if (!S_ISREG(st.st_mode)) return std::unexpected(what + " " + path.string() + " is not a file");
  if (auto r = root_only(fd.get(), what, path); !r) return std::unexpected(r.error());
  std::string text(kSmallFile, '\0');
  const ssize_t n = read(fd.get(), text.data(), text.size());
  if (n < 0) return failed(what, path);
  // Cuts the buffer to the bytes read, so no padding zeros reach the parsers.
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

Result<OwnBundle> open_own_bundle() {
  std::error_code ec;
  // Linux adds " (deleted)" to this link's text once the program's file has been unlinked, so a
  // replaced helper fails the path comparison below.
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program that runs: " + ec.message());
  // For "/opt/App/libexec/install-update" the two steps up give "/opt/App", and the helper's
  // relative path appended to that must give the program's path again.
  const auto bundle = exe.parent_path().parent_path();
  if (!exe.is_absolute() || exe != bundle / kHelperPath)
    return std::unexpected("the helper runs from " + exe.string() + ", not from a bundle's " + std::string(kHelperPath));

  OwnBundle own;
  own.path = bundle;
  own.name = bundle.filename().string();
  const auto parent = bundle.parent_path();
  auto parent_fd = open_directory(parent, "the bundle's directory");
  if (!parent_fd) return std::unexpected(parent_fd.error());
  // Whoever may write the parent could rename the bundle away, so the parent has to meet the same
  // rules as the bundle.
  if (auto r = root_only(parent_fd->get(), "the bundle's directory", parent); !r) return std::unexpected(r.error());
  own.parent = std::move(*parent_fd);
  auto dir = open_checked_directory(own.parent.get(), bundle, "the bundle");
  if (!dir) return std::unexpected(dir.error());
  own.dir = std::move(*dir);
  const auto libexec = exe.parent_path();
  auto libexec_fd = open_checked_directory(own.dir.get(), libexec, "the helper's directory");
  if (!libexec_fd) return std::unexpected(libexec_fd.error());

  // The helper in the directory just opened is the program running, so that directory is
  // the bundle it came from, not one put at the same path since.
  struct stat running {}, found {};
  // Device and inode together identify a file. The first stat follows the link to the running
  // program, while the second does not follow one, so a link put in the helper's place does not
  // match.
  if (stat("/proc/self/exe", &running) != 0 ||
      fstatat(libexec_fd->get(), exe.filename().c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
      running.st_dev != found.st_dev || running.st_ino != found.st_ino)
    return std::unexpected(bundle.string() + " is not the bundle this helper runs from");
  // O_PATH is enough for the fstat in root_only; the helper's contents are not read.
  UniqueFd helper(openat(libexec_fd->get(), exe.filename().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!helper) return failed("the helper", exe);
  if (auto r = root_only(helper.get(), "the helper", exe); !r) return std::unexpected(r.error());

  const auto key_path = bundle / kHelperKeyPath;
  // Looks up only the key's file name in the open libexec directory, so kHelperKeyPath has to stay
  // in the helper's own directory.
  auto key_text = read_checked_file(libexec_fd->get(), key_path, "the updater key");
  if (!key_text) return std::unexpected(key_text.error());
  while (!key_text->empty() && (key_text->back() == '\n' || key_text->back() == '\r')) key_text->pop_back();
  auto key = decode_public_key(*key_text);
  if (!key) return std::unexpected(key_path.string() + ": " + key.error());
  own.key = *key;

  const auto marker_path = bundle / std::string(kBundleMarker);
  // Read through the bundle's descriptor, so version and kind come from the same directory that
  // was checked above.
  auto marker = read_checked_file(own.dir.get(), marker_path, "the bundle's marker");
  if (!marker) return std::unexpected(marker.error());
  auto words = parse_bundle_marker(*marker);
  if (!words) return std::unexpected("the bundle's marker " + marker_path.string() + " names no version");
  // The caller compares this version with the one on its command line, and kind decides between
  // the swap and the package manager.
  own.version = std::move(words->version);
  own.kind = std::move(words->kind);
  return own;
}

}  // namespace shell::updater
