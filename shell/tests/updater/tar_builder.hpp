#pragma once
// Builds gzip tar archives with libarchive's writer, hostile ones included.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace updater_test {

struct TarEntry {
  enum Kind { file, dir, symlink, hardlink, chardev, blockdev, fifo };
  std::string name;
  Kind kind = file;
  std::string data;    // file contents, or the link target for symlink and hardlink
  unsigned mode = 0644;
};

void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries);

// A minimal bundle: <top>/.bundle naming the version, <top>/bin/app printing it, <top>/VERSION.
std::vector<TarEntry> bundle_entries(const std::string& top, const std::string& version);

}  // namespace updater_test
