#pragma once
// Root's own copy of an update: the administrator's side never reads the user's file after
// checking it. The copy lives in a fresh staging directory beside the bundle (mode 0700, so
// only root reads or writes it, named as install.hpp's leftovers are) and must hash to the
// SHA-256 taken while the signature was verified.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/ipc.hpp"
#include "updater/platform.hpp"

namespace shell::updater {

inline constexpr std::string_view kArchiveChanged = "the update archive changed after its signature was checked";

// The staging directory and the copy in it; both go when this does.
class StagedCopy {
 public:
  StagedCopy(std::filesystem::path dir, std::filesystem::path file, int fd);
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;
  ~StagedCopy();

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& file() const { return file_; }
  int fd() const { return fd_; }  // open for reading and writing; at the copy's end

 private:
  std::filesystem::path dir_, file_;
  int fd_;
};

// Reads archive_fd to its end into dir/name, dir being a new staging directory beside the
// bundle; kArchiveChanged when the bytes are not the verified ones, else the failing step.
Result<std::unique_ptr<StagedCopy>> stage_verified_copy(int archive_fd, const std::filesystem::path& bundle,
                                                        const Sha256& expected, const std::string& name);

// A fresh directory named prefix + six random characters, mode 0700; the error is an errno value.
std::expected<std::filesystem::path, int> make_temp_dir(const std::filesystem::path& parent, const std::string& prefix);

std::string cannot_create_in(const std::filesystem::path& parent, int error);

}  // namespace shell::updater
