#pragma once
// A fresh directory under the system's temporary directory, removed with all it holds (read-only
// directories a test left behind included).

#include <filesystem>
#include <string_view>

namespace testing_support {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
