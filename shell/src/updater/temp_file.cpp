/*
 * Holds one unnamed file's descriptor, passed on by moves and closed by the destructor; size_ is
 * both the byte count and the offset of the next append.
 */
#include "updater/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace shell::updater {

Result<TempFile> TempFile::create(const std::filesystem::path& dir) {
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // EOPNOTSUPP means a file system without O_TMPFILE, EISDIR a kernel that does not know the flag;
  // other errors are reported as they are.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    auto pattern = (dir / ".download-XXXXXX").string();
    // Writes the chosen name into pattern, which unlink then needs.
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) unlink(pattern.c_str());
  }
  if (fd < 0)
    return std::unexpected("cannot create a temporary file in " + dir.string() + ": " + std::strerror(errno));
  return TempFile(fd);
}

TempFile::TempFile(int fd) : fd_(fd) {}

TempFile::TempFile(TempFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

TempFile::~TempFile() {
  if (fd_ >= 0) close(fd_);
}

Result<void> TempFile::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto n = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string("cannot write the download: ") + std::strerror(errno));
    // A short write is no error: 60 of 100 bytes move size_ by 60 and leave 40 for the next round.
    size_ += static_cast<std::uint64_t>(n);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace shell::updater
