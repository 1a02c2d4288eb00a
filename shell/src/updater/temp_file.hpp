#pragma once
// An unnamed temporary file: it never appears in the directory (O_TMPFILE, or unlinked at
// once where the file system lacks it), so nothing is left behind by a failure or a crash;
// the space is freed when the object goes.

#include <cstdint>
#include <filesystem>
#include <span>

#include "shell/ipc.hpp"

namespace shell::updater {

class TempFile {
 public:
  static Result<TempFile> create(const std::filesystem::path& dir);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();

  Result<void> append(std::span<const std::uint8_t> bytes);
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  explicit TempFile(int fd);
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace shell::updater
