/*
 * Makes a private copy of the update archive beside the bundle and hands it out only if its hash
 * is the expected one. stage_verified_copy creates the directory and file, copy_hashed fills the
 * file, and the returned StagedCopy owns both the open descriptor and the directory until it is
 * destroyed.
 */
#include "linux/updater/staged_copy.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "updater/remove_tree.hpp"
#include "updater/staging.hpp"

namespace shell::updater {
namespace fs = std::filesystem;

namespace {

// Copies everything readable from `from` to `to_fd`, hashing it on the way.
Result<Sha256> copy_hashed(int from, int to_fd, const fs::path& to) {
  // The hash covers the same buffer that is written, so it describes the copy even if the source
  // changes meanwhile.
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("cannot read the update archive: " + std::string(std::strerror(errno)));
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    // write may take only part: if 40000 of 65536 bytes go out, the next round writes the other
    // 25536.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to_fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected("cannot write " + to.string() + ": " + std::strerror(errno));
      done += w;
    }
  }
  Sha256 digest{};
  crypto_hash_sha256_final(&state, digest.data());
  return digest;
}

}  // namespace

StagedCopy::StagedCopy(fs::path dir, fs::path file, int fd) : dir_(std::move(dir)), file_(std::move(file)), fd_(fd) {}

// fd_ is negative when the file could not be created; the directory is removed even then.
StagedCopy::~StagedCopy() {
  if (fd_ >= 0) close(fd_);
  static_cast<void>(remove_tree(dir_));
}

std::expected<fs::path, int> make_temp_dir(const fs::path& parent, const std::string& prefix) {
  // mkdtemp replaces the six X characters in place and creates the directory with access for its
  // owner only.
  auto pattern = (parent / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return std::unexpected(errno);
  return fs::path(pattern);
}

std::string cannot_create_in(const fs::path& parent, int error) {
  return "cannot create a directory in " + parent.string() + ": " + std::strerror(error);
}

Result<std::unique_ptr<StagedCopy>> stage_verified_copy(int archive_fd, const fs::path& bundle, const Sha256& expected,
                                                        const std::string& name) {
  auto dir = make_temp_dir(bundle.parent_path(), staging_prefix(bundle.filename().string()));
  if (!dir) return std::unexpected(cannot_create_in(bundle.parent_path(), dir.error()));
  const auto file = *dir / name;
  // O_EXCL refuses a file that already exists, so the copy starts out empty and new.
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Saved at once, because the allocation below may change errno.
  const int open_error = errno;
  // Built before fd is checked, so that each error return from here on closes the file and removes
  // the directory.
  auto copy = std::make_unique<StagedCopy>(*dir, file, fd);
  if (fd < 0) return std::unexpected("cannot create " + file.string() + ": " + std::strerror(open_error));
  const auto hashed = copy_hashed(archive_fd, fd, file);
  if (!hashed) return std::unexpected(hashed.error());
  if (*hashed != expected) return std::unexpected(std::string(kArchiveChanged));
  return copy;
}

}  // namespace shell::updater
